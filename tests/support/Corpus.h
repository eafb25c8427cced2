#pragma once

// The table of real test files in tests/data/corpus.tsv: one row per file,
// with what independent tools say about it and what the tool must print.

#include <map>
#include <string>
#include <vector>

namespace tarvel::testing {

struct CorpusRow {
  std::map<std::string, std::string> cells;
  // The cell of a column named in the header; empty for a missing cell.
  const std::string& operator[](const std::string& column) const;
};

// The rows of corpus.tsv, with the cell escapes \t \n \r \\ undone.
std::vector<CorpusRow> ReadCorpus();

// The absolute path of a file in tests/data.
std::string TestDataPath(const std::string& relative);

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace tarvel::testing
