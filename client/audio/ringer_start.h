#pragma once

// Start-up's step for the ringer service on "/ringer" (ringtones from the folder "ringtones" of
// the data folder). The program registers it before the core thread starts, before signaling.
void ringer_register_start_step();
