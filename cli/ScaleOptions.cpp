/*
 * Gathers the scale options channel by channel while they are taken, then turns them into settings
 * in one pass. Take parses each value at once and stores the result per channel; Apply checks the
 * combinations and writes to the fields. Apply has to follow the last Take, since a transform may
 * be given before the --scale it depends on. Bad values and bad combinations both end in a
 * UsageError.
 */
#include "cli/ScaleOptions.h"

#include <charconv>

#include "cli/CommandLine.h"

namespace varnel::cli {

namespace {

constexpr std::string_view kScale = "--scale";
constexpr std::string_view kToScale = "--to-scale";
constexpr std::string_view kInvert = "--diatonic-invert";
constexpr std::string_view kTranspose = "--diatonic-transpose";
constexpr std::string_view kSnap = "--snap";

// Channels are indexes from 0 inside and numbers from 1 in messages: index 0 reads "Ch1".
std::string ChannelText(int channel) { return "Ch" + std::to_string(channel + 1); }

Scale ScaleOf(std::string_view text, std::string_view option) {
  std::string why;
  const std::optional<Scale> scale = ParseScale(text, why);
  if (!scale) throw UsageError(std::string(option) + ": " + why + ": " + std::string(text));
  return *scale;
}

int StepsOf(std::string_view text) {
  int steps = 0;
  // std::from_chars accepts a minus but no plus, so a leading plus is stepped over: "+7" gives 7.
  // The test of `end` below refuses "3x", where the number stops before the text does.
  const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), steps);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || steps < -127 || steps > 127) {
    throw UsageError(std::string(kTranspose) + ": 音階の段数を -127 から 127 の整数で指定してください: " +
                     std::string(text));
  }
  return steps;
}

InversionAxis AxisOf(std::string_view text) {
  const std::optional<InversionAxis> axis = ParseAxis(text);
  if (!axis) {
    throw UsageError(std::string(kInvert) + ": 軸は E3 や 64 のようなノート一つか、E3-F3 のような隣り合う二つの音で" +
                     "指定してください (C3 = 60): " + std::string(text));
  }
  return *axis;
}

}  // namespace

bool ScaleOptions::Takes(std::string_view option) {
  return option == kScale || option == kToScale || option == kInvert || option == kTranspose || option == kSnap;
}

void ScaleOptions::SetTransform(int channel, std::string_view option, ScaleTransform transform) {
  Channel& entry = channels_[channel];
  // Only a different option conflicts. The same one given again replaces the earlier transform, so
  // "--snap 1" followed by "--snap 1=up" leaves ties going up.
  if (entry.transform && entry.transformOption != option) {
    throw UsageError(std::string(option) + " と " + std::string(entry.transformOption) + " は同じチャンネル (" +
                     ChannelText(channel) + ") には使えません");
  }
  entry.transform = std::move(transform);
  // This is a view, not a copy: the caller's option text must stay alive until Apply has used it.
  entry.transformOption = option;
}

void ScaleOptions::Take(std::string_view option, const std::string& value) {
  if (option == kSnap) {
    // "CHANNELS" or "CHANNELS=up" / "CHANNELS=down".
    const size_t equals = value.find('=');
    // "3=up" splits into channels "3" and ties "up"; "3" alone means down, and the npos in the
    // substr below then keeps the whole value as channels. "3=" leaves the ties empty and is
    // refused.
    const std::string_view ties = equals == std::string::npos ? "down" : std::string_view(value).substr(equals + 1);
    if (ties != "down" && ties != "up") {
      throw UsageError(std::string(kSnap) + ": 真ん中の音は down (既定) か up で指定してください: " + value);
    }
    for (int ch : ParseChannels(std::string_view(value).substr(0, equals), option)) {
      SetTransform(ch, option, SnapToScale{.tiesUp = ties == "up"});
    }
    return;
  }
  const size_t equals = value.find('=');
  if (equals == std::string::npos) {
    throw UsageError(std::string(option) + " には CH=値 の形で指定してください: " + value);
  }
  const std::string_view text = std::string_view(value).substr(equals + 1);
  const std::vector<int> channels = ParseChannels(std::string_view(value).substr(0, equals), option);
  for (int ch : channels) {
    if (option == kScale) {
      channels_[ch].scale = ScaleOf(text, option);
    } else if (option == kToScale) {
      channels_[ch].target = ScaleOf(text, option);
      // The change is built from the stored target, so the target has to be set first.
      SetTransform(ch, option, ScaleChange{*channels_[ch].target});
    } else if (option == kInvert) {
      SetTransform(ch, option, DiatonicInversion{AxisOf(text)});
    } else {
      SetTransform(ch, option, DiatonicTransposition{StepsOf(text)});
    }
  }
}

// Channels are written in order, so a throw on a later channel leaves the earlier ones already
// changed in `fields`.
void ScaleOptions::Apply(SettingsFields& fields, const std::array<std::string_view, kChannelCount>& lineSetBy) const {
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const Channel& entry = channels_[ch];
    // A declared scale replaces the one in the fields; without one, the scale already there serves
    // the transform. This must come before the check for a missing scale below.
    if (entry.scale) fields.scales[ch] = entry.scale;
    if (!entry.transform) continue;
    const std::string option(entry.transformOption);
    if (!lineSetBy[ch].empty()) {
      throw UsageError(option + " は " + ChannelText(ch) + " の傾き、基準とシフトを書くので、" +
                       std::string(lineSetBy[ch]) + " とは使えません");
    }
    if (!fields.scales[ch]) {
      throw UsageError(option + ": " + ChannelText(ch) + " の音階を --scale で指定してください (例: --scale " +
                       std::to_string(ch + 1) + "=C:major)");
    }
    const Scale& scale = *fields.scales[ch];
    const auto mapping = ScaleMapping::Make(scale, *entry.transform);
    // Make returns either a mapping or a refusal. Throwing on the refusal here is what makes the
    // std::get below valid.
    if (const auto* refusal = std::get_if<TransformRefusal>(&mapping)) {
      throw UsageError(option + ": " + ChannelText(ch) + ": " + TransformRefusalMessage(*refusal, scale, *entry.transform));
    }
    const TransformSettings written = WriteAsSettings(std::get<ScaleMapping>(mapping), scale, *entry.transform);
    ApplyTransform(fields, ch, scale, written, *entry.transform);
  }
}

}  // namespace varnel::cli
