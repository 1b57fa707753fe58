#pragma once

class IRingerIo;

// Start-up's step for the ringer service on "/ringer" (ringtones from the folder "ringtones" of
// the data folder). The program registers it before the core thread starts, before signaling.
void ringer_register_start_step();

// The ringer's device manager for the services started after it (signaling), or none when the
// step has not run; valid until the step's services are deleted after the event loop.
IRingerIo* ringer_started_device();
