#pragma once

// Empties the application's settings (under its own organisation and application
// names) and marks today's update check as done, so that no check box of the
// automatic update check interrupts a sign-in test.
void resetSettingsWithUpdateCheckDone();
