#pragma once
// Real programs on the test's X display that a paste goes into, each telling what it received: a
// GTK 3 text view (zonvo_gtk_text_target) and xterm running `cat`.
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zonvo::testing {

class ChildProcess;

class TargetProgram {
  public:
    virtual ~TargetProgram() = default;
    // Everything pasted or typed into it so far, in order.
    virtual std::string received() = 0;
};

// The GTK text view reports every insertion and every key press on its standard output.
class GtkTextTarget : public TargetProgram {
  public:
    // `busy_ms`: how much later it acts on each Control+V, as a busy program would.
    explicit GtkTextTarget(const std::filesystem::path& dir, int busy_ms = 0);
    ~GtkTextTarget() override;
    std::string received() override;

    struct PressedKey {
        std::string keyval;  // as GDK names it: "v", "Return", "Cyrillic_em"
        bool control = false;
        bool operator==(const PressedKey&) const = default;
    };
    std::vector<PressedKey> key_presses();
    int pid() const;

  private:
    std::filesystem::path out_;
    std::unique_ptr<ChildProcess> process_;
};

inline void PrintTo(const GtkTextTarget::PressedKey& key, std::ostream* out) {
    *out << (key.control ? "Control+" : "") << key.keyval;
}

// xterm pastes the CLIPBOARD on Control+V only when told to (its own default pastes PRIMARY on
// Shift+Insert); what it pastes goes to `cat`, raw, into a file.
class XtermTarget : public TargetProgram {
  public:
    explicit XtermTarget(const std::filesystem::path& dir);
    ~XtermTarget() override;
    std::string received() override;

  private:
    std::filesystem::path out_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace zonvo::testing
