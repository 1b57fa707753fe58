#pragma once

// Start-up's step for call signaling: the media service's least provider, the "signaling" audio
// device manager, the media parameters and the signaling service on "/signaling" and "/keys".
// The program registers it before the core thread starts.
void signaling_register_start_step();
