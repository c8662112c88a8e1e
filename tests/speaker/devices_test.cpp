/*
 * Checks how a sound server's device listing becomes the list of audio devices and how one of
 * those is written as JSON. Hand-built listings go through to_audio_devices once as sinks and once
 * as sources, which filter differently, and the results are compared whole, so order and
 * duplicates count too. No sound server is needed.
 */
#include "speaker/devices.hpp"

#include <gtest/gtest.h>

namespace halvore::speaker {
namespace {

using pulse::DeviceKind;
using pulse::DeviceListing;
using pulse::ServerDevice;

TEST(AudioDevices, ListingBecomesDevicesInServerOrder) {
  // The default "b" is deliberately not the first entry, so marking the first device by position
  // would fail.
  const DeviceListing listing{"b",
                              {
                                  ServerDevice{"a", "Speakers"}, ServerDevice{"b", "Headphones"},
                                  ServerDevice{"a.monitor", "Monitor of Speakers"},
                                  ServerDevice{"usb.monitor.in", "Odd name"},  // ".monitor" inside the name
                                  ServerDevice{std::nullopt, "Nameless"},
                                  ServerDevice{"bare", std::nullopt},  // no description: the name stands in
                                  ServerDevice{"blank", ""},           // an empty description is kept
                                  ServerDevice{"a", "Speakers"},       // no de-duplication
                              },
                              true};

  // Of the eight entries only the nameless one is dropped, as it has no id to select it by.
  // Monitors stay in the list of sinks.
  EXPECT_EQ(to_audio_devices(listing, DeviceKind::Sinks), (std::vector<AudioDevice>{
                                                              {"a", "Speakers", false},
                                                              {"b", "Headphones", true},
                                                              {"a.monitor", "Monitor of Speakers", false},
                                                              {"usb.monitor.in", "Odd name", false},
                                                              {"bare", "bare", false},
                                                              {"blank", "", false},
                                                              {"a", "Speakers", false},
                                                          }));
  // For sources a name is dropped when it contains ".monitor" at any position, so "usb.monitor.in"
  // goes as well as "a.monitor". Five of the eight entries remain.
  EXPECT_EQ(to_audio_devices(listing, DeviceKind::Sources), (std::vector<AudioDevice>{
                                                                {"a", "Speakers", false},
                                                                {"b", "Headphones", true},
                                                                {"bare", "bare", false},
                                                                {"blank", "", false},
                                                                {"a", "Speakers", false},
                                                            }));
}

TEST(AudioDevices, DefaultIsMarkedOnlyOnAnExactMatch) {
  const std::vector<ServerDevice> devices = {{"mic", "Mic"}, {"sink.monitor", "Monitor"}};
  struct Case {
    std::optional<std::string> default_name;
    bool mic_default;
  };
  // "Mic" is the description of the device, not its name, so it marks nothing: the comparison uses
  // the name and respects case.
  for (const Case& c :
       {Case{std::nullopt, false}, Case{"sink.monitor", false}, Case{"Mic", false}, Case{"mic", true}}) {
    const auto inputs = to_audio_devices(DeviceListing{c.default_name, devices, true}, DeviceKind::Sources);
    // The size check must stop the test, because the next line reads the first element.
    ASSERT_EQ(inputs.size(), 1u);  // a default that is a monitor marks nothing
    EXPECT_EQ(inputs[0].is_default, c.mic_default) << c.default_name.value_or("<none>");
  }
  // When the default is the sole entry and a monitor, being the default does not save it from the
  // filter.
  EXPECT_TRUE(to_audio_devices(DeviceListing{"x.monitor", {{"x.monitor", "M"}}, true}, DeviceKind::Sources).empty());
}

TEST(AudioDevices, JsonKeepsKeyOrderAndSurvivesInvalidUtf8) {
  // Comparing the dumped text, not parsed values, is what makes the key order part of the test.
  EXPECT_EQ(json::dump(json::write(AudioDevice{"alsa_output.pci", "Built-in Audio", true})),
            R"({"id":"alsa_output.pci","name":"Built-in Audio","is_default":true})");
  // A description is the server's bytes and need not be UTF-8.
  const std::string text = json::dump(json::write(AudioDevice{"s", "Caf\xe9 \xff", false}));
  // 0xE9 opens a multi-byte sequence that the following space cannot continue, and 0xFF never
  // occurs in UTF-8. Each bad byte becomes the replacement character, EF BF BD, while the space
  // between them survives.
  EXPECT_EQ(text, "{\"id\":\"s\",\"name\":\"Caf\xef\xbf\xbd \xef\xbf\xbd\",\"is_default\":false}");
}

}  // namespace
}  // namespace halvore::speaker
