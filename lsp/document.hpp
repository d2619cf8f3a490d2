// One open program text and what is known about it.
//
// A document is analysed whole on every change: the front end parses a large program in a
// few milliseconds, so there is no incremental state to keep right. It holds its text, the
// line index over that text and the analysis, and nothing else.
#pragma once

#include <memory>
#include <string>

#include "lsp/analysis.hpp"
#include "lsp/text_index.hpp"

namespace tarn::lsp {

class Document {
  public:
    explicit Document(std::string text);
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    void replace(std::string text);

    const std::string& text() const { return text_; }
    const TextIndex& index() const { return *index_; }
    const Analysis& analysis() const { return analysis_; }

  private:
    void analyse_text();

    std::string text_;
    std::unique_ptr<TextIndex> index_;  // views text_
    Analysis analysis_;
};

}  // namespace tarn::lsp
