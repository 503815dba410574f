// The key=value files the cross builds write for the build machine's tools
// (emulated-run.txt, handheld-tools.txt: CMakeLists.txt), read: each key's
// values in the order of their lines. The shell's reader is tool_setting in
// cmake/lib.sh. Header only: the tests and bench_runner read them.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

using ToolsFile = std::map<std::string, std::vector<std::string>>;

// Empty when the file can't be read; lines without '=' are passed over.
inline ToolsFile read_tools_file(const std::string &path)
{
    ToolsFile settings;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            settings[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    return settings;
}

// KEY's first value, or "" without one.
inline std::string tool_setting(const ToolsFile &settings, const std::string &key)
{
    const auto found = settings.find(key);
    return found == settings.end() || found->second.empty() ? std::string() : found->second.front();
}

// KEY's values, in order; none without it (an emulator and its options).
inline std::vector<std::string> tool_settings(const ToolsFile &settings, const std::string &key)
{
    const auto found = settings.find(key);
    return found == settings.end() ? std::vector<std::string>() : found->second;
}
