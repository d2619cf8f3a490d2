#include "lsp/document.hpp"

#include <utility>

namespace tarn::lsp {

Document::Document(std::string text)
    : text_(std::move(text)), analysis_{std::unexpected(std::string()), {}} {
    analyse_text();
}

void Document::replace(std::string text) {
    // The old tree and index go first, so two trees are never held at once.
    analysis_ = Analysis{std::unexpected(std::string()), {}};
    index_.reset();
    text_ = std::move(text);
    analyse_text();
}

void Document::analyse_text() {
    index_ = std::make_unique<TextIndex>(text_);
    analysis_ = analyse(text_, *index_);
}

}  // namespace tarn::lsp
