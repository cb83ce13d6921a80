// The converter's scale options: --scale declares a channel's scale, and
// --to-scale, --diatonic-invert, --diatonic-transpose and --snap write a
// transform in that scale into the channel's settings, as the scale dialog
// does.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ChannelSettings.h"
#include "engine/ScaleTransforms.h"

namespace varnel::cli {

class ScaleOptions {
 public:
  // The options this class takes, as getopt_long names them with "--".
  static bool Takes(std::string_view option);

  // Takes one option with its value; a value that cannot be read raises
  // UsageError naming the option.
  void Take(std::string_view option, const std::string& value);

  // Declares the scales and writes each channel's transform into `fields`,
  // after the settings file and the other options. `lineSetBy` names, per
  // channel, an option that set its slope, base or own shift table (empty
  // for none): a transform writes those itself, so both on one channel is
  // a usage error, as are a transform without a scale and two transforms
  // on one channel.
  void Apply(SettingsFields& fields, const std::array<std::string_view, kChannelCount>& lineSetBy) const;

 private:
  struct Channel {
    std::optional<Scale> scale;
    std::optional<Scale> target;
    std::optional<ScaleTransform> transform;
    std::string_view transformOption;
  };

  void SetTransform(int channel, std::string_view option, ScaleTransform transform);

  std::array<Channel, kChannelCount> channels_{};
};

}  // namespace varnel::cli
