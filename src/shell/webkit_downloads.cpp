// Downloads that app pages start (a link with a download name on a blob or
// data: address they made): saved into the user's download folder under the
// offered name made unique, and the outcome told to the window that asked,
// as "download-finished" {url, name, path} or "download-failed" {url, name,
// error}. WebKit writes into a hidden temporary file; the file gets its final
// name only once complete (shell/downloads.hpp), and temporary files that a
// run ending mid-download left behind are removed. Every other download is
// cancelled.
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "app_log/log.hpp"
#include "shell/downloads.hpp"
#include "shell/shell_gtk.hpp"

namespace halvore::shell {

namespace {

struct DownloadJob {
  std::string url;
  std::string window_label;
  std::string name;  // the offered name made safe
  std::string dir;
  std::string temp_path;
  std::string error;  // set when we cancel the download ourselves
  bool done = false;
};

constexpr const char* JOB_KEY = "halvore-download-job";

DownloadJob* job_of(WebKitDownload* download) {
  return static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), JOB_KEY));
}

Window* window_of_view(Shell& shell, WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  for (Window* w : shell.windows()) {
    if (native_view(*w) == view) return w;
  }
  return nullptr;
}

void report_failure(DownloadJob& job, const std::string& error) {
  if (job.done) return;
  job.done = true;
  if (!job.temp_path.empty()) ::unlink(job.temp_path.c_str());
  app_log::stderr_line("Download of " + job.name + " failed: " + error);
  // Downloads still running when the shell is torn down fail then; nobody is
  // left to tell.
  Shell* shell = running_shell_or_null();
  if (shell == nullptr) return;
  json::Value payload = json::Value::object();
  payload["url"] = job.url;
  payload["name"] = job.name;
  payload["error"] = error;
  deliver_to_window(shell->impl(), job.window_label, "download-failed", payload);
}

void fail_and_cancel(WebKitDownload* download, DownloadJob& job, std::string error) {
  job.error = std::move(error);
  report_failure(job, job.error);
  webkit_download_cancel(download);
}

gboolean on_decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadJob* job = job_of(download);
  if (job == nullptr) return FALSE;
  job->name = safe_file_name(suggested != nullptr ? suggested : "");
  const char* home = g_get_home_dir();
  job->dir = choose_download_dir(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), home != nullptr ? home : "");
  if (auto error = ensure_dir(job->dir)) {
    fail_and_cancel(download, *job, *error);
    return TRUE;
  }
  // What a run that ended mid-download left in the folder goes once this run
  // first saves there.
  static std::set<std::string> swept;
  if (swept.insert(job->dir).second) {
    if (int removed = remove_abandoned_downloads(job->dir); removed > 0) {
      app_log::stderr_line("Removed " + std::to_string(removed) + " unfinished download(s) from " + job->dir);
    }
  }
  TempFile temp = make_download_temp(job->dir);
  if (!temp.error.empty()) {
    fail_and_cancel(download, *job, temp.error);
    return TRUE;
  }
  job->temp_path = temp.path;
  gchar* uri = g_filename_to_uri(temp.path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    fail_and_cancel(download, *job, "Could not save " + job->name + ": the folder's name is not usable");
    return TRUE;
  }
  // The temporary file is ours and empty: WebKit may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed_cb(WebKitDownload* download, GError* error, gpointer) {
  DownloadJob* job = job_of(download);
  if (job == nullptr) return;
  std::string text = !job->error.empty() ? job->error
                                         : "Could not save " + job->name + ": " +
                                               (error != nullptr ? error->message : "the download failed");
  report_failure(*job, text);
}

// Also emitted after "failed"; then the job is done already.
void on_finished_cb(WebKitDownload* download, gpointer) {
  DownloadJob* job = job_of(download);
  if (job == nullptr || job->done) return;
  if (job->temp_path.empty()) {
    report_failure(*job, "Could not save " + job->name + ": the download had no destination");
    return;
  }
  Published saved = publish_download(job->dir, job->temp_path, job->name);
  job->temp_path.clear();  // gone either way
  if (!saved.error.empty()) {
    report_failure(*job, saved.error);
    return;
  }
  job->done = true;
  Shell* shell = running_shell_or_null();
  if (shell == nullptr) return;
  json::Value payload = json::Value::object();
  payload["url"] = job->url;
  payload["name"] = saved.name;
  payload["path"] = saved.path;
  deliver_to_window(shell->impl(), job->window_label, "download-finished", payload);
}

void on_download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* raw_url = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  std::string url = raw_url != nullptr ? raw_url : "";
  WebKitWebView* view = webkit_download_get_web_view(download);
  Shell* shell = running_shell_or_null();
  Window* window = shell != nullptr ? window_of_view(*shell, view) : nullptr;
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (window == nullptr || !is_page_download(url, page != nullptr ? page : "")) {
    app_log::stderr_line("Refused a download that is not from an app page: " + url.substr(0, 80));
    webkit_download_cancel(download);
    return;
  }
  auto* job = new DownloadJob{url, window->label(), {}, {}, {}, {}, false};
  g_object_set_data_full(G_OBJECT(download), JOB_KEY, job, [](gpointer p) {
    auto* j = static_cast<DownloadJob*>(p);
    // A download dropped without "finished" or "failed" leaves no temporary file.
    if (!j->temp_path.empty() && !j->done) ::unlink(j->temp_path.c_str());
    delete j;
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination_cb), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed_cb), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished_cb), nullptr);
}

}  // namespace

void connect_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started_cb), nullptr);
}

}  // namespace halvore::shell
