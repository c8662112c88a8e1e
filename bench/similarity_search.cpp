// The similarity search as a page search calls it: 10,000 candidates of 384
// numbers, and the question's vector, sent as one message. Timed from the
// message text to the answer's envelope text through the router (reading the
// argument, scoring, ranking, writing), and its parts alone: reading the
// argument, and scoring and ranking an argument already read. The numbers
// are written as the page writes them: the local model's 32-bit values
// widened (17 digits or so) and the provider's (shorter). The page sends the
// arguments in place in the message's text; the earlier road (the arguments'
// text as a string member of a message object) is timed beside it. The
// ordinary reading of a smaller message (a json::Value first) is shown too,
// and what the web view side pays to get the message's text out of the
// page's value before the router sees it (jsc_value_to_string of the text the
// page writes now, jsc_value_to_json of the earlier message object).
// Median of the runs.
//
//   similarity_search [runs]
#include <glib.h>
#include <jsc/jsc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/app.hpp"
#include "rag/similarity.hpp"
#include "rag/vector_commands.hpp"
#include "shell/ipc_router.hpp"

using Clock = std::chrono::steady_clock;
using namespace halvore;

namespace {

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Median wall time of the runs; `cpu` gets the median processor time of all
// threads together (on a busy machine the wall time says little).
double median_ms(int runs, const std::function<void()>& fn, double* cpu = nullptr) {
  std::vector<double> ms;
  std::vector<double> cpus;
  for (int i = 0; i < runs; ++i) {
    const double cpu_start = cpu_ms();
    const auto start = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpus.push_back(cpu_ms() - cpu_start);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpus.begin(), cpus.end());
  if (cpu) *cpu = cpus[cpus.size() / 2];
  return ms[ms.size() / 2];
}

enum class Digits { Widened, Short };

// Unit vectors like a sentence model's, each number as the page writes it.
std::string vector_text(std::mt19937& rng, std::size_t d, Digits digits) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> v(d);
  float norm = 0;
  for (float& x : v) {
    x = normal(rng);
    norm += x * x;
  }
  std::string t = "[";
  for (std::size_t i = 0; i < d; ++i) {
    if (i) t += ',';
    const float x = v[i] / std::sqrt(norm);
    t += json::dump(digits == Digits::Widened ? json::Value(static_cast<double>(x)) : json::from_f32(x));
  }
  return t + "]";
}

enum class Order { QueryFirst, QueryLast };

std::string message_text(std::size_t n, std::size_t d, Digits digits, Order order = Order::QueryFirst) {
  std::mt19937 rng(42);
  std::string candidates = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) candidates += ',';
    candidates += vector_text(rng, d, digits);
  }
  candidates += "]";
  const std::string query = vector_text(rng, d, digits);
  const std::string head = R"({"key":"bench-key","cmd":"search_similar_embeddings","args":{"request":{)";
  const std::string tail = R"(}},"bytes":false})";
  if (order == Order::QueryLast) {
    return head + R"("candidates":)" + candidates + R"(,"top_k":20,"query_embedding":)" + query + tail;
  }
  return head + R"("query_embedding":)" + query + R"(,"candidates":)" + candidates + R"(,"top_k":20)" + tail;
}

struct KeepReply final : shell::CallReply {
  void send(const std::string& envelope) override { last = envelope; }
  std::string last;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  App app;
  rag::register_vector_commands(app.commands(), app.runtime());
  const shell::AccessRules rules = shell::AccessRules::from_json(json::parse(R"({"plugins":[],"capabilities":[]})"));
  shell::IpcRouter router(app, rules, "bench-key");

  auto reply = std::make_shared<KeepReply>();
  auto route = [&](const std::string& message, double* cpu) {
    const double wall = median_ms(
        runs,
        [&] {
          router.route("halvore://localhost/", message, "main", reply);
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
        },
        cpu);
    if (reply->last.rfind(R"({"ok":true,"value":{"indices":[)", 0) != 0) {
      std::fprintf(stderr, "unexpected answer: %.200s\n", reply->last.c_str());
      std::exit(1);
    }
    return wall;
  };

  for (Digits digits : {Digits::Widened, Digits::Short}) {
    const char* name = digits == Digits::Widened ? "widened 32-bit numbers" : "short numbers";
    // The page's order: each candidate is scored as it is read.
    const std::string message = message_text(10000, 384, digits);
    double cpu = 0;
    const double wall = route(message, &cpu);
    std::printf("search_similar_embeddings, 10,000 x 384, %s (%.1f MB of text):\n", name, message.size() / 1e6);
    std::printf("  message to answer, query first    %6.1f ms (processor %6.1f ms)\n", wall, cpu);

    // The query after the candidates: all are read and kept, then scored.
    const std::string last = message_text(10000, 384, digits, Order::QueryLast);
    const double wall_last = route(last, &cpu);
    std::printf("  message to answer, query last     %6.1f ms (processor %6.1f ms)\n", wall_last, cpu);
    const std::size_t args_at = last.find(R"({"request")");
    const std::string_view args_text(last.data(), last.size() - std::string_view(R"(,"bytes":false})").size());
    json::Scanner s(args_text, args_at);
    std::optional<rag::SearchSimilarArgs> args = rag::SearchSimilarArgs::read_text(s);
    if (!args || args->request.scores) {
      std::fprintf(stderr, "the argument was not read as expected\n");
      return 1;
    }
    rag::SearchSimilarResponse response;
    const double rank = median_ms(
        runs, [&] { response = rag::search_similar_embeddings(args->request); }, &cpu);
    std::printf("    of which scoring and ranking    %6.1f ms (processor %6.1f ms)\n", rank, cpu);

    // The earlier road: the arguments' text as a string member.
    const std::size_t at = message.find(R"({"request")");
    const std::string args_only = message.substr(at, message.size() - at - std::string(R"(,"bytes":false})").size());
    json::Value earlier = {
        {"key", "bench-key"}, {"cmd", "search_similar_embeddings"}, {"args", args_only}, {"bytes", false}};
    const double wall_earlier = route(json::dump(earlier), &cpu);
    std::printf("  message to answer, arguments as a text member (the earlier road) %6.1f ms (processor %6.1f ms)\n",
                wall_earlier, cpu);
  }

  // The ordinary reading for comparison, on a tenth of the candidates.
  const std::string small = message_text(1000, 384, Digits::Widened);
  const std::size_t args_at = small.find(R"({"request")");
  const std::string args_text =
      small.substr(args_at, small.size() - args_at - std::string(R"(,"bytes":false})").size());
  const double ordinary = median_ms(std::max(1, runs / 3), [&] {
    auto a = json::read<rag::SearchSimilarArgs>(json::parse(args_text));
    (void)a;
  });
  const double fast = median_ms(runs, [&] {
    json::Scanner s(args_text);
    auto a = rag::SearchSimilarArgs::read_text(s);
    (void)a;
  });
  std::printf("reading 1,000 x 384 (widened): as a json::Value first %.1f ms, straight from the text %.1f ms\n",
              ordinary, fast);
  // The message as a JavaScript value, turned into text the way the web view
  // side does it for every call.
  JSCContext* js = jsc_context_new();
  auto evaluate = [&](const char* make_message) {
    std::string script = R"js((function () {
      var seed = 1;
      function next() { seed = (seed * 16807) % 2147483647; return Math.fround((seed / 2147483647 - 0.5) * 0.1); }
      function vector() { var v = new Array(384); for (var k = 0; k < 384; k++) v[k] = next(); return v; }
      var candidates = []; for (var i = 0; i < 10000; i++) candidates.push(JSON.stringify(vector()));
      var query = JSON.stringify(vector());
      )js";
    script += make_message;
    script += "})()";
    return jsc_context_evaluate(js, script.c_str(), -1);
  };
  JSCValue* now = evaluate(
      R"js(return '{"key":"bench-key","cmd":"search_similar_embeddings","args":{"request":{"query_embedding":' + query +
               ',"candidates":[' + candidates.join(',') + '],"top_k":20}}}';)js");
  JSCValue* before = evaluate(
      R"js(return {key: 'bench-key', cmd: 'search_similar_embeddings', bytes: false,
                   args: '{"request":{"query_embedding":' + query + ',"candidates":[' + candidates.join(',') +
                         '],"top_k":20}}'};)js");
  std::size_t now_bytes = 0;
  std::size_t before_bytes = 0;
  const double to_string = median_ms(std::max(1, runs / 3), [&] {
    char* text = jsc_value_to_string(now);
    now_bytes = text ? std::strlen(text) : 0;
    g_free(text);
  });
  const double to_json = median_ms(std::max(1, runs / 3), [&] {
    char* text = jsc_value_to_json(before, 0);
    before_bytes = text ? std::strlen(text) : 0;
    g_free(text);
  });
  std::printf(
      "the page's message as text on the web view side: the text itself (jsc_value_to_string, %.1f MB) "
      "%.1f ms; the earlier message object (jsc_value_to_json, %.1f MB) %.1f ms\n",
      now_bytes / 1e6, to_string, before_bytes / 1e6, to_json);
  g_object_unref(now);
  g_object_unref(before);
  g_object_unref(js);

  double load[1] = {0};
  if (getloadavg(load, 1) == 1)
    std::printf("(load average %.1f on %u threads)\n", load[0], std::thread::hardware_concurrency());
  return 0;
}
