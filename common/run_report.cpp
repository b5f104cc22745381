/*
 * Holds one set of callbacks for the whole process and passes statuses, repaints and message
 * handling to it, skipping null ones.
 */
#include "run_report.h"

namespace {
RunReport g_report;
}  // namespace

void SetRunReport(const RunReport& report) { g_report = report; }

void ReportStatus(int id, const std::string& text) {
  if (g_report.status != nullptr) g_report.status(id, text);
}

void ReportRepaint(Repaint when) {
  if (g_report.repaint != nullptr) g_report.repaint(when);
}

void ReportHandleMessages() {
  if (g_report.handleMessages != nullptr) g_report.handleMessages();
}
