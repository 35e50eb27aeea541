/*
 * Builds each line the agent writes from its figures and paths. The functions only return strings,
 * so each caller chooses the stream: main uses standard error or standard output, and the agent's
 * Log uses the debug channel.
 */
#pragma once

#include <string>

// Every line the agent writes, for the journal or the terminal that started it.
namespace AgentTexts {

inline std::string Usage() {
  return "用法: halvoro-agent --config <hostconfig.json 的路径>";
}
inline std::string BadArguments(const std::string& what) {
  // The usage line follows after a line break, so a refused command line shows both.
  return "参数错误: " + what + "\n" + Usage();
}
inline std::string NoConfigFile(const std::string& path) {
  return "配置文件不存在: " + path;
}
inline std::string ConfigUnreadable(const std::string& path, const std::string& why) {
  return "无法读取配置文件 " + path + ": " + why;
}
inline std::string ConfigNotJson(const std::string& path) {
  return "配置文件 " + path + " 的内容不是完整的 JSON 文本。";
}
inline std::string Started(std::size_t targets, const std::string& config) {
  return "halvoro-agent 已启动: " + std::to_string(targets) + " 个目标, 配置文件 " + config;
}
// The counts come from the TAgentChanges of a successful reload.
inline std::string Reloaded(std::size_t added, std::size_t removed, std::size_t changed) {
  return "已重新加载配置: 新增 " + std::to_string(added) + " 个, 删除 " + std::to_string(removed) +
         " 个, 修改 " + std::to_string(changed) + " 个";
}
inline std::string ReloadFailed(const std::string& why) {
  return "重新加载配置失败, 继续使用原有目标: " + why;
}
inline std::string Stopping() {
  return "halvoro-agent 正在退出";
}
inline std::string HistoryUnavailable(const std::string& path, const std::string& why) {
  return "历史记录不可用 (" + path + "): " + why;
}
inline std::string MetricsOff(const std::string& settings) {
  return "指标端点未开启 (" + settings + " 的 [metrics] 段 enabled=1 可开启)";
}
inline std::string StateChanged(const std::string& memo, const std::string& host,
                                const std::string& from, const std::string& to,
                                const std::string& detail) {
  // The detail is appended after a space only when there is one, so a change without figures ends
  // at the new state.
  return "状态变化: " + memo + " (" + host + ") " + from + " -> " + to +
         (detail.empty() ? "" : " " + detail);
}

}  // namespace AgentTexts
