// A seeded random driver for the way in from pages: mutated call messages go
// through the IPC router, the message and argument readers and the dispatcher
// to commands of every argument kind. Each call must be answered exactly once
// with a well-formed envelope, and a call that still carries this run's key
// from our own page must never get the refusal meant for outsiders. Run under
// AddressSanitizer and UndefinedBehaviorSanitizer by scripts/sanitize.sh.
//
// HALVORE_FUZZ_CALLS and HALVORE_FUZZ_SEED change the count and the seed
// (a failure prints the seed and the message that broke it).

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/tasks.hpp"
#include "shell/ipc_router.hpp"

namespace halvore::shell {
namespace {

constexpr const char* PAGE = "halvore://localhost/";
constexpr const char* KEY = "fuzz-key";
// Must match the router's refusal word for word, since refusals are recognised by comparing the
// whole text.
constexpr const char* OUTSIDER = "IPC call refused: the calling page is not part of the application";

// A nested record, so that mutations also reach the reading of an object inside another one's
// field.
struct Inner {
  std::string name;
  std::optional<double> weight;
  static constexpr std::string_view record_name = "FuzzInner";
  // Pairs each JSON member name with the C++ member it belongs to; json::write uses the same
  // record when a command echoes its arguments.
  static constexpr auto record_fields() {
    return std::tuple{json::field("name", &Inner::name), json::field("weight", &Inner::weight)};
  }
};

// One field for each kind of argument a command can take: text, flag, integers of both widths and
// signs, floats, list, map, record and free JSON.
struct EveryKind {
  std::string text;
  bool flag = false;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::optional<std::vector<std::string>> list;
  std::optional<std::map<std::string, int32_t>> map;
  std::optional<Inner> inner;
  std::optional<json::Value> any;
  static constexpr std::string_view record_name = "FuzzEveryKind";
  static constexpr auto record_fields() {
    return std::tuple{json::field("text", &EveryKind::text),   json::field("flag", &EveryKind::flag),
                      json::field("u32", &EveryKind::u32),     json::field("i32", &EveryKind::i32),
                      json::field("u64", &EveryKind::u64),     json::field("i64", &EveryKind::i64),
                      json::field("f32", &EveryKind::f32),     json::field("f64", &EveryKind::f64),
                      json::field("list", &EveryKind::list),   json::field("map", &EveryKind::map),
                      json::field("inner", &EveryKind::inner), json::field("any", &EveryKind::any)};
  }
};

struct Texts {
  std::vector<std::string> items;
  std::optional<json::Value> payload;
  static constexpr std::string_view record_name = "FuzzTexts";
  static constexpr auto record_fields() {
    return std::tuple{json::field("items", &Texts::items), json::field("payload", &Texts::payload)};
  }
};

// The valid messages the mutations start from.
std::vector<std::string> seeds() {
  // The arguments are dumped twice, first on their own and then as a string inside the message, so
  // a mutation can damage the outer text, the inner text or the escapes between them.
  auto message = [](const std::string& cmd, const json::Value& args) {
    return json::dump(json::Value{{"key", KEY}, {"cmd", cmd}, {"args", json::dump(args)}, {"bytes", false}});
  };
  // Several numbers sit at the edge of their type: 4294967295 is the largest 32-bit unsigned
  // value, the i64 is one above the smallest, and 1e300 fits a double but not a float. A small
  // mutation is then enough to leave the range.
  json::Value every = {{"text", "héllo"},
                       {"flag", true},
                       {"u32", 4294967295u},
                       {"i32", -5},
                       {"u64", 1},
                       {"i64", -9223372036854775807LL},
                       {"f32", 0.5},
                       {"f64", 1e300},
                       {"list", {"a", "b"}},
                       {"map", {{"k", 1}}},
                       {"inner", {{"name", "n"}, {"weight", 2.5}}},
                       {"any", {{"z", {1, {{"y", nullptr}}}}}}};
  // Covers sync and async commands, one without arguments and a plugin command. The last message
  // writes its arguments as an object in place instead of as text, which the router reads by
  // another road.
  return {
      message("every_kind", every),
      message("every_kind_async", every),
      message("texts", {{"items", {"x", "\u2028", ""}}, {"payload", {{"deep", {{{"a", 1}}}}}}}),
      message("texts_async", {{"items", json::Value::array()}}),
      message("no_args", json::Value::object()),
      message("plugin:probe|echo", {{"items", {"p"}}}),
      json::dump(json::Value{{"key", KEY}, {"cmd", "every_kind"}, {"args", every}}),
  };
}

// Pieces that readers have tripped on before.
const std::vector<std::string> NASTY = {"\\ud800",
                                        "\\udc00",
                                        "\\u0000",
                                        "\\\\",
                                        "\\\"",
                                        "\"",
                                        "\\",
                                        "\xff",
                                        "\xc3",
                                        "\xed\xa0\x80",
                                        "\xf4\x90\x80\x80",
                                        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
                                        "]]]]",
                                        "{",
                                        "}",
                                        ",",
                                        ":",
                                        "null",
                                        "true",
                                        "-0",
                                        "1e999",
                                        "-1e-999",
                                        "18446744073709551616",
                                        "-9223372036854775809",
                                        "4294967296",
                                        "2147483648",
                                        "0.1e1",
                                        "NaN",
                                        "\n",
                                        " ",
                                        "\x00"};

// Draws its choices from one generator, so a seed fixes the whole run and a failure can be
// repeated with the seed it prints.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  // Gives a number from 0 to n - 1. For n of 0 it returns 0, because n - 1 would wrap around to
  // the largest size_t.
  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string mutate(std::string text) {
    // One to four changes are stacked, so a later step can hit what an earlier one inserted.
    int steps = 1 + static_cast<int>(below(4));
    for (int i = 0; i < steps; ++i) {
      // The position may equal the length, which means the end of the text. That is valid for
      // insert, erase, substr and resize, so an empty text needs no special case except when
      // flipping a byte.
      size_t at = below(text.size() + 1);
      switch (below(7)) {
        case 0:  // flip a byte
          if (!text.empty()) text[below(text.size())] ^= static_cast<char>(1 << below(8));
          break;
        case 1:  // drop a stretch
          text.erase(at, below(16));
          break;
        case 2:  // insert a nasty piece
          text.insert(at, NASTY[below(NASTY.size())]);
          break;
        case 3:  // repeat a stretch
          text.insert(at, text.substr(below(text.size() + 1), below(24)));
          break;
        case 4:  // cut short
          text.resize(at);
          break;
        case 5:  // a random byte
          text.insert(at, 1, static_cast<char>(below(256)));
          break;
        default:  // deep nesting where a value may go
          // Inserts 100 to 199 opening brackets, to push the readers towards their nesting limit
          // rather than the stack's.
          text.insert(at, std::string(100 + below(100), '['));
          break;
      }
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

// Appends instead of overwriting, so a second answer to the same call shows up as a second
// element. The list is shared because the test still reads it after the router has dropped the
// reply.
struct Collect final : CallReply {
  explicit Collect(std::shared_ptr<std::vector<std::string>> out) : sent(std::move(out)) {}
  void send(const std::string& envelope) override { sent->push_back(envelope); }
  std::shared_ptr<std::vector<std::string>> sent;
};

// Unset and empty variables give the fallback. Text that is no number reads as 0, and a run of 0
// calls fails the counts at the end of the test.
unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

// Whether `message` reads as a call from our page carrying the key.
bool carries_key(const std::string& message) {
  // A message that does not parse counts as not carrying the key. The router may refuse it as an
  // outsider's or answer it otherwise; only a readable message with the right key rules the
  // refusal out.
  try {
    json::Value v = json::parse(message);
    const json::Value* key = v.is_object() ? json::find_member(v, "key") : nullptr;
    return key && key->is_string() && key->get<std::string>() == KEY;
  } catch (const json::Error&) {
    return false;
  }
}

// Registers echo commands, sends mutated messages through the router in rounds, and checks the
// answers of each round once the main loop has delivered them.
TEST(IpcFuzz, MutatedCallsAreEachAnsweredOnceAndNeverMistakenForOutsiders) {
  App app;
  auto echo_every = [](CallContext&, const EveryKind& a) -> json::Value { return json::write(a); };
  auto echo_texts = [](CallContext&, const Texts& a) -> json::Value { return json::write(a); };
  app.commands().add_sync<EveryKind>("every_kind", echo_every);
  app.commands().add_sync<Texts>("texts", echo_texts);
  app.commands().add_sync("no_args", [](CallContext&) -> json::Value { return nullptr; });
  // Async handlers take the context and arguments by value: the coroutine may run after the caller
  // has returned, when references would dangle.
  app.commands().add_async<EveryKind>(
      "every_kind_async", [](CallContext, EveryKind a) -> asio::awaitable<json::Value> { co_return json::write(a); });
  app.commands().add_async<Texts>(
      "texts_async", [](CallContext, Texts a) -> asio::awaitable<json::Value> { co_return json::write(a); });
  app.plugins().add_sync<Texts>("plugin:probe|echo", echo_texts);
  // Grants the plugin's echo command to the window "main", the label used for the calls below, so
  // the unmutated plugin message passes the access check.
  AccessRules rules = AccessRules::from_json(json::parse(
      R"({"plugins":["probe"],"capabilities":[{"windows":["main"],"permissions":[{"plugin":"probe","commands":["echo"]}]}]})"));
  IpcRouter router(app, rules, KEY);

  const auto calls = env_number("HALVORE_FUZZ_CALLS", 20000);
  const auto seed = static_cast<uint32_t>(env_number("HALVORE_FUZZ_SEED", 20261217));
  Mutator mutator(seed);
  const std::vector<std::string> corpus = seeds();

  // Calls go in rounds; each round's answers are awaited before the next.
  constexpr size_t ROUND = 200;
  // Tallies of the three outcomes; outsiders are counted among the errors as well.
  size_t outsiders = 0, errors = 0, values = 0;
  for (unsigned long done = 0; done < calls;) {
    // Keeps each message beside its answers, so a failed check can print the input that caused it.
    std::vector<std::pair<std::string, std::shared_ptr<std::vector<std::string>>>> round;
    for (size_t i = 0; i < ROUND && done < calls; ++i, ++done) {
      std::string message = corpus[mutator.below(corpus.size())];
      // One message in eight stays intact on average, about 2,500 of the default 20,000. That
      // alone clears the 1,000 values asked for at the end.
      if (mutator.below(8) != 0) message = mutator.mutate(std::move(message));
      auto sent = std::make_shared<std::vector<std::string>>();
      // The message is passed on before it is moved into the round below; the other order would
      // route an emptied string.
      router.route(PAGE, message, "main", std::make_shared<Collect>(sent));
      round.emplace_back(std::move(message), std::move(sent));
    }
    // Async answers come through the main loop.
    for (int spins = 0; spins < 5000; ++spins) {
      // FALSE keeps the iteration from blocking, so the loop can look at the answers again even
      // when nothing is ready.
      g_main_context_iteration(nullptr, FALSE);
      bool all = true;
      for (const auto& [m, sent] : round) all = all && !sent->empty();
      // Stops when each call has an answer and the window has none pending. Otherwise it gives up
      // after 5,000 turns, at least a second of sleeping, and a call still unanswered fails the
      // size check.
      if (all && app.page_calls().pending("main") == 0) break;
      g_usleep(200);
    }
    // Runs what is still queued, so that a late second answer is seen by the check for exactly
    // one.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    for (const auto& [message, sent] : round) {
      ASSERT_EQ(sent->size(), 1u) << "seed " << seed << " message " << message;
      // Text that is not JSON makes the parse throw, which fails the test.
      json::Value envelope = json::parse(sent->front());
      ASSERT_TRUE(envelope.is_object() && envelope["ok"].is_boolean()) << sent->front();
      if (envelope["ok"].get<bool>()) {
        ++values;
        continue;
      }
      ++errors;
      const std::string& error = envelope["error"].get_ref<const std::string&>();
      if (error == OUTSIDER) {
        ++outsiders;
        // The refusal is right when the mutation broke the key or the message around it, and wrong
        // when the key can still be read.
        EXPECT_FALSE(carries_key(message)) << "seed " << seed << " message " << message;
      }
    }
  }
  // The mix reached every road: values, argument errors and refusals.
  EXPECT_GT(values, calls / 20);
  EXPECT_GT(errors, calls / 20);
  // With no refusal at all, the check on the key would never have run, for instance after a change
  // to the refusal's wording.
  EXPECT_GT(outsiders, 0u);
}

}  // namespace
}  // namespace halvore::shell
