// The machine-state root a benchmark program runs in: a fresh folder (mkdtemp makes it the
// caller's, 0700), named in HEARTHLINE_ROOT for every program the benchmarks start, removed at the
// end, so each program's figures never meet another's state.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

namespace bench {

inline std::string& Root() {
    static std::string root;
    return root;
}

// A file below the root with the given content; its path.
inline std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = Root() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
}

// Runs the benchmarks named on the command line in a fresh root `/tmp/<prefix>-XXXXXX`; `setUp`
// runs first, with the root in force.
inline int RunInFreshRoot(int argc, char** argv, const std::string& prefix, const std::function<void()>& setUp) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    Root() = pattern;
    setenv("HEARTHLINE_ROOT", pattern.c_str(), 1);
    setUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return 0;
}

}  // namespace bench
