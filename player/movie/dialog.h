// The settings dialogs of the capture channels and the save-file dialog of
// recordings, as the player shows them: on its terminal, or answered from a
// file of scripted replies.
#pragma once

#include <string>

namespace kelvora::player {

// Each field is shown with its value and range, and the user types a new
// value, or Enter to keep it, or Escape (or "cancel") to cancel. With an
// answers file the replies are its lines, in order; without a terminal
// and without a file every dialog is cancelled. The save-file dialog takes
// one reply: a path, or Enter for the default name.
void InstallSettingsDialog(const std::string& answersFile);

}  // namespace kelvora::player
