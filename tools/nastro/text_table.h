// Rows of text cells printed in columns as wide as their widest cell, so that no long
// name, time or note pushes the columns after it out of line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nastro::cli {

class TextTable {
 public:
  enum class Align : bool { Left, Right };

  // One alignment per column; `gap` goes between two columns.
  explicit TextTable(std::vector<Align> aligns, std::string gap = "  ");

  // A row of at most one cell per column.
  void Add(std::vector<std::string> cells);

  // Every row on a line of its own, each ending in a newline and never in spaces.
  [[nodiscard]] std::string Text() const;

 private:
  std::vector<Align> m_aligns;
  std::string m_gap;
  std::vector<std::vector<std::string>> m_rows;
  std::vector<std::size_t> m_widths;
};

}  // namespace nastro::cli
