#include "lib/page_calls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "lib/dispatcher.hpp"

namespace halvore {
namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for `done`.
template <class Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

// An aborted call either answers with an error or, aborted before it began,
// never answers (the shell's reply then tells the page it was dropped).
bool failed(std::future<Answer>& f) {
  try {
    return !f.get().ok;
  } catch (const std::future_error&) {
    return true;
  }
}

class PageCallsTest : public ::testing::Test {
 protected:
  PageCallsTest() {
    // Waits for an hour: only an abort ends it early.
    table.add_async("wait", [](CallContext) -> asio::awaitable<json::Value> {
      co_await sleep_for(std::chrono::hours(1));
      co_return json::Value("woke");
    });
    table.add_async("quick", [](CallContext) -> asio::awaitable<json::Value> { co_return json::Value("done"); });
    table.add_async(
        "store",
        [](CallContext) -> asio::awaitable<json::Value> {
          co_await sleep_for(100ms);
          co_return json::Value("stored");
        },
        CallLife::RunsToEnd);
  }

  // Starts one call from `window`; the future takes its answer.
  std::future<Answer> call(const std::string& name, const std::string& window) {
    auto promise = std::make_shared<std::promise<Answer>>();
    Invocation inv;
    inv.command = name;
    inv.args = json::Value::object();
    inv.context.window_label = window;
    inv.resolve = [promise](Answer a) { promise->set_value(std::move(a)); };
    EXPECT_TRUE(Dispatcher(table, runtime, &pages).dispatch(std::move(inv)));
    return promise->get_future();
  }

  PageCalls pages;
  Runtime runtime{2};
  CommandTable table;
};

TEST_F(PageCallsTest, EndingAPageAbortsOnlyItsOwnCalls) {
  std::vector<std::future<Answer>> main_calls;
  for (int i = 0; i < 50; ++i) main_calls.push_back(call("wait", "main"));
  auto other = call("wait", "dashboard");
  ASSERT_TRUE(eventually([&] { return pages.pending("main") == 50; }));

  EXPECT_EQ(pages.end_page("main"), 50u);
  EXPECT_EQ(pages.pending("main"), 0u);
  for (auto& f : main_calls) {
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(failed(f));
  }
  // The other window's page keeps waiting.
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(pages.pending("dashboard"), 1u);
  EXPECT_EQ(pages.end_page("main"), 0u);
  EXPECT_EQ(pages.end_page("dashboard"), 1u);
  ASSERT_EQ(other.wait_for(2s), std::future_status::ready);
}

TEST_F(PageCallsTest, FinishedCallsLeaveTheListAndNewCallsBelongToTheNextPage) {
  auto quick = call("quick", "main");
  ASSERT_EQ(quick.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(quick.get().value, "done");
  EXPECT_TRUE(eventually([&] { return pages.pending("main") == 0; }));

  auto old_page = call("wait", "main");
  ASSERT_TRUE(eventually([&] { return pages.pending("main") == 1; }));
  pages.end_page("main");
  auto new_page = call("quick", "main");
  ASSERT_EQ(new_page.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(new_page.get().value, "done");
  ASSERT_EQ(old_page.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(failed(old_page));
}

TEST_F(PageCallsTest, CallsThatRunToTheirEndOutliveThePage) {
  auto store = call("store", "main");
  EXPECT_EQ(pages.pending("main"), 0u);
  EXPECT_EQ(pages.end_page("main"), 0u);
  ASSERT_EQ(store.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(store.get().value, "stored");
}

}  // namespace
}  // namespace halvore
