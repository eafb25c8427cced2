/*
 * Loads the tab-separated corpus table into rows keyed by the header's column names, and provides
 * the path and file helpers for test data. Lines are split at tabs first and each cell is
 * unescaped afterwards, so an escaped tab stays inside its cell.
 */
#include "support/Corpus.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tarvel::testing {

namespace {

// Both characters of an escape are consumed together, so an escaped backslash followed by t stays
// a backslash and a t. An unknown escape keeps its second character, and a lone backslash at the
// end is kept.
std::string Unescape(const std::string& cell) {
  std::string text;
  for (size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] != '\\' || i + 1 == cell.size()) {
      text += cell[i];
      continue;
    }
    const char escaped = cell[++i];
    text += escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
  }
  return text;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream stream(line);
  std::string cell;
  while (std::getline(stream, cell, '\t')) cells.push_back(Unescape(cell));
  // getline reports no empty cell after a final tab, so it is added here.
  if (!line.empty() && line.back() == '\t') cells.emplace_back();
  return cells;
}

}  // namespace

const std::string& CorpusRow::operator[](const std::string& column) const {
  // Static because a reference to it is returned.
  static const std::string kEmpty;
  const auto found = cells.find(column);
  return found == cells.end() ? kEmpty : found->second;
}

std::string TestDataPath(const std::string& relative) { return std::string(TARVEL_TEST_DATA_DIR) + "/" + relative; }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<CorpusRow> ReadCorpus() {
  std::ifstream file(TestDataPath("corpus.tsv"));
  if (!file) throw std::runtime_error("tests/data/corpus.tsv cannot be read");
  std::string line;
  std::getline(file, line);
  const std::vector<std::string> columns = SplitTabs(line);
  std::vector<CorpusRow> rows;
  while (std::getline(file, line)) {
    const std::vector<std::string> cells = SplitTabs(line);
    CorpusRow row;
    // A short row leaves its last columns absent, and surplus cells are dropped.
    for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) row.cells[columns[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tarvel::testing
