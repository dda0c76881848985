#pragma once

#include <QString>

struct ConsoleEnvironment;

namespace Module1 {

constexpr char kAppTitle[] = "温度测试仪数据读";
constexpr char kMakerAddress[] = "www.varnex.example";
constexpr char kVersion[] = "V1.0";

// True from start-up until the splash shows the main window.
extern bool StartupPending;

// The entry point's work: shows the splash, which brings up the main window.
void Main(const ConsoleEnvironment &environment);

} // namespace Module1
