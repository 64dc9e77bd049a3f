// Holds back the display of the reports one step raises, so that its caller can tell the
// user about a refusal in one line of its own instead of the reports' blocks on standard output.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vdl {

// While a capture is open, the warnings, errors and fatals raised on the thread that opened it
// are held: SystemC still counts them and carries out their other actions (log file, stop),
// but does not display them. Information reports and other threads' reports are untouched.
// Captures nest; the innermost holds.
class ReportCapture {
public:
    ReportCapture();
    // Shows what is still held, as it would have been shown.
    ~ReportCapture();

    // Takes the held reports of these message types (all of them for an empty list) out,
    // each as one line "type: message" (line breaks inside the message become blanks).
    std::vector<std::string> take(const std::vector<const char*>& types = {});
    // Forgets what is still held without showing it.
    void discard();
    // Closes the capture and shows what is still held.
    void release();

    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The message types of the reports that say why a parameter was not set.
inline const std::vector<const char*> kParameterReports = {"parameter error", "target instance not found"};

// "; "-joined, with ": " in front; empty for none.
std::string joined_reasons(const std::vector<std::string>& reasons);

} // namespace vdl
