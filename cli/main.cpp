#include <string>
#include <vector>

#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return tarn::cli::dispatch(args);
}
