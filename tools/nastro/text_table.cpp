/*
 * Collects rows and widens each column as rows arrive. Text then pads cells to those widths. Every
 * row should be added before Text is called, since a later, wider cell changes the widths.
 */
#include "text_table.h"

#include <algorithm>
#include <utility>

namespace nastro::cli {

TextTable::TextTable(std::vector<Align> aligns, std::string gap)
    : m_aligns(std::move(aligns)), m_gap(std::move(gap)), m_widths(m_aligns.size(), 0) {}

void TextTable::Add(std::vector<std::string> cells) {
  // Short rows get empty cells and cells beyond the column count are dropped, so every row indexes
  // m_widths safely.
  cells.resize(m_aligns.size());
  for (std::size_t column = 0; column < cells.size(); ++column) {
    m_widths[column] = std::max(m_widths[column], cells[column].size());
  }
  m_rows.push_back(std::move(cells));
}

std::string TextTable::Text() const {
  std::string text;
  for (const std::vector<std::string>& row : m_rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      const std::string& cell = row[column];
      const std::string padding(m_widths[column] - cell.size(), ' ');
      const bool last = column + 1 == row.size();
      if (column > 0) line += m_gap;
      if (m_aligns[column] == Align::Right) {
        line += padding + cell;
      } else {
        // The last column, when left-aligned, is left unpadded to avoid trailing spaces.
        line += last ? cell : cell + padding;
      }
    }
    // A row short of cells ends where its last cell does.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

}  // namespace nastro::cli
