// The words of catalogue text that the search page finds files by.
//
// Catalogue text is code page 437. A word is a run of letters and digits once every byte is folded
// to plain lower-case letters: A to Z become a to z, the accented letters of the code page lose
// their marks (0x82 e-acute becomes "e", 0x8E A-diaeresis "a"), the ligatures and the sharp s are
// spelt out (0x91 and 0x92 "ae", 0xE1 "ss"); every other byte (blanks, punctuation, box drawing,
// Greek letters, symbols, control bytes) ends a word. The search page folds what a visitor types
// with the same table, which it is given in the page (search_fold_script_table), so that a word
// typed as it shows is the word the index holds.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The bytes from 0x80 that are letters, and what they fold to; every other byte from 0x80 ends a
// word.
struct search_folded_letter {
  unsigned char byte;
  std::string_view text;
};
inline constexpr search_folded_letter search_high_letters[] = {
    {0x80, "c"}, {0x81, "u"},  {0x82, "e"}, {0x83, "a"},  {0x84, "a"},  {0x85, "a"}, {0x86, "a"},
    {0x87, "c"}, {0x88, "e"},  {0x89, "e"}, {0x8A, "e"},  {0x8B, "i"},  {0x8C, "i"}, {0x8D, "i"},
    {0x8E, "a"}, {0x8F, "a"},  {0x90, "e"}, {0x91, "ae"}, {0x92, "ae"}, {0x93, "o"}, {0x94, "o"},
    {0x95, "o"}, {0x96, "u"},  {0x97, "u"}, {0x98, "y"},  {0x99, "o"},  {0x9A, "u"}, {0x9F, "f"},
    {0xA0, "a"}, {0xA1, "i"},  {0xA2, "o"}, {0xA3, "u"},  {0xA4, "n"},  {0xA5, "n"}, {0xA6, "a"},
    {0xA7, "o"}, {0xE1, "ss"},
};

// What each byte of code page 437 folds to: empty text when it ends a word.
inline constexpr std::array<std::string_view, 256> search_fold = [] {
  std::array<std::string_view, 256> fold{};
  constexpr std::string_view lower = "abcdefghijklmnopqrstuvwxyz";
  constexpr std::string_view digits = "0123456789";
  for (std::size_t i = 0; i < 26; ++i) {
    fold['a' + i] = lower.substr(i, 1);
    fold['A' + i] = lower.substr(i, 1);
  }
  for (std::size_t i = 0; i < 10; ++i) fold['0' + i] = digits.substr(i, 1);
  for (const search_folded_letter& l : search_high_letters) fold[l.byte] = l.text;
  return fold;
}();

// The longest text one byte folds to.
constexpr std::size_t search_fold_most = 2;

// What each byte folds to when that is one character: the character, or 0 when the byte ends a
// word or folds to more (search_fold then has it).
inline constexpr std::array<char, 256> search_fold_one = [] {
  std::array<char, 256> one{};
  for (std::size_t i = 0; i < 256; ++i) {
    if (search_fold[i].size() == 1) one[i] = search_fold[i][0];
  }
  return one;
}();

// Calls word(std::string_view) for every word of text, in order, folded; a word is never empty.
// Words are formed in buffer, which the caller keeps (its text is valid during the call only).
template <typename visitor>
void for_each_search_word(std::string_view text, std::string& buffer, const visitor& word) {
  // Every byte folds to at most search_fold_most characters.
  buffer.resize(text.size() * search_fold_most);
  char* const start = buffer.data();
  char* out = start;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (const char one = search_fold_one[u]) {
      *out++ = one;
      continue;
    }
    const std::string_view folded = search_fold[u];
    if (!folded.empty()) {
      for (char f : folded) *out++ = f;
    } else if (out != start) {
      word(std::string_view(start, static_cast<std::size_t>(out - start)));
      out = start;
    }
  }
  if (out != start) word(std::string_view(start, static_cast<std::size_t>(out - start)));
}

// The fold table as the page's script takes it: an object literal from the Unicode code point of
// every byte from 0x7F to its folded text, {8962:"",199:"c",252:"u",...}; a character the table
// does not have is one the catalogue cannot hold.
std::string search_fold_script_table();
