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
//
// An answers file that starts with a [section] names its replies instead:
// `name = value` lines (a number, or the name of a choice) under the title
// of the dialog they answer ([Video settings], [Sound settings], and
// [Save file] with `file = path`). A dialog the file says nothing for is
// cancelled, and so is one whose answers name a field it lacks or a value
// outside its range: that is said on stderr, and AnswersFailed() then
// tells the run it did not go as asked. False, with the reason, for a file
// that is not of that form.
bool InstallSettingsDialog(const std::string& answersFile, std::string* why);
bool AnswersFailed();

}  // namespace kelvora::player
