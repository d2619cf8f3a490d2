// A visitor built from lambdas, for std::visit over the syntax tree's variants.
#pragma once

namespace tarn {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// Spelled out for compilers without aggregate deduction of parameter packs (clang < 17).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace tarn
