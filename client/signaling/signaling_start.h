#pragma once

// Start-up's steps for the media library (the media service's least provider and the "signaling"
// audio device manager) and for call signaling (the media parameters and the signaling service on
// "/signaling" and "/keys"), each at its place in the start order. The program registers them
// before the core thread starts.
void signaling_register_start_step();
