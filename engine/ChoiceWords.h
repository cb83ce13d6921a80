// The words of a setting that takes one of a few choices: the word that
// settings files and the converter's options use, and the label that the
// settings dialog shows. Each choice's table sits next to its enumeration,
// in its order, and everything that reads or writes a choice takes the
// words from there.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

template <typename Choice>
struct ChoiceWord {
  Choice value;
  const char* word;   // ASCII, never changed once given: files and scripts hold it
  const char* label;  // Japanese, as the settings dialog lists it
};

template <typename Choice, size_t kCount>
using ChoiceWords = std::array<ChoiceWord<Choice>, kCount>;

// The functions below take any table whose entries have a `value` and a
// `word`, so that a choice whose entries carry more (a scale's notes) keeps
// them in the same table.

// True when the table lists every value of its enumeration from 0 on, once,
// in order: the index of a word is its value.
template <typename Entry, size_t kCount>
constexpr bool InEnumerationOrder(const std::array<Entry, kCount>& words) {
  for (size_t i = 0; i < kCount; ++i) {
    if (static_cast<size_t>(words[i].value) != i) return false;
  }
  return true;
}

// The choice that `word` names, if any.
template <typename Entry, size_t kCount>
constexpr auto ChoiceOfWord(const std::array<Entry, kCount>& words, std::string_view word)
    -> std::optional<decltype(Entry::value)> {
  for (const Entry& entry : words) {
    if (word == entry.word) return entry.value;
  }
  return std::nullopt;
}

template <typename Entry, size_t kCount>
constexpr const char* WordOf(const std::array<Entry, kCount>& words, decltype(Entry::value) value) {
  return words[static_cast<size_t>(value)].word;
}

// Every word, each between `quote`s, `separator` between them: the list
// that a message or a usage line shows.
template <typename Entry, size_t kCount>
std::string JoinedWords(const std::array<Entry, kCount>& words, std::string_view separator,
                        std::string_view quote = "") {
  std::string text;
  for (const Entry& entry : words) {
    if (!text.empty()) text += separator;
    text.append(quote).append(entry.word).append(quote);
  }
  return text;
}

}  // namespace varnel
