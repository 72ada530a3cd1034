/*
 * Converts a StoreValue to an integer or a text whichever of the two it holds, and copies rows
 * between StoreRows.
 */
#include "store/store_backend.h"

int64_t storeInteger(const StoreValue& value, int64_t fallback) {
  if (const int64_t* number = std::get_if<int64_t>(&value)) return *number;
  if (const std::string* text = std::get_if<std::string>(&value)) {
    try {
      size_t used = 0;
      long long parsed = std::stoll(*text, &used);
      // The whole text has to be the number: "12" gives 12, "12x" the fallback.
      if (used == text->size()) return parsed;
    } catch (...) {
    }
  }
  return fallback;
}

std::string storeText(const StoreValue& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) return *text;
  if (const int64_t* number = std::get_if<int64_t>(&value)) {
    return std::to_string(*number);
  }
  return "";
}

void StoreRows::addRowOf(const StoreRows& other, size_t row) {
  for (int c = 0; c < other.columns(); ++c) {
    const Cell& cell = other.cell(row, c);
    if (cell.kind == Cell::kText) {
      // A text cell's number is an offset into other's buffer, so the bytes are appended anew.
      addText(other.text(cell));
    } else {
      cells_.push_back(cell);
    }
  }
}
