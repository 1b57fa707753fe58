// Call control of the Mitel engine (CallService, served by the engine) and the one-way events the engine
// sends to the bridge's event server. The engine owns the members of the enumerations: none are named
// here, and every i32 passes through unchanged.
namespace cpp mitel.remoting
namespace py mitel_remoting

enum CallState {}
enum CallFailure {}
enum DtmfTone {}
enum SigningInFailure {}
enum SignoutReason {}

service CallService {
  list<string> getCalls(),
  CallState getCallState(1: string callId),
  string getRemotePartyDisplayName(1: string callId),
  string getRemotePartyDisplayNumber(1: string callId),
  string getRemotePartyId(1: string callId),
  i64 getDuration(1: string callId),
  i64 getStartTime(1: string callId),
  bool isSystemMicMuted(),
  void placeCall(1: string phoneNumber),
  void answerCall(1: string callId),
  void declineCall(1: string callId),
  void hangupCall(1: string callId),
  void holdCall(1: string callId),
  void resumeCall(1: string callId),
  void transferCallTo(1: string callId, 2: string remoteParty),
  bool sendDtmf(1: string callId, 2: DtmfTone tone),
  void setSystemMicMuted(1: bool muted),
  void playAlertSoundInCall(1: string callId, 2: string soundFile),
}

service CallStateEvents {
  oneway void onConnecting(1: string callId),
  oneway void onCalling(1: string callId),
  oneway void onRinging(1: string callId),
  oneway void onBusy(1: string callId),
  oneway void onDeclined(1: string callId),
  oneway void onFailed(1: string callId, 2: CallFailure failure, 3: string reasonMessage),
  oneway void onConnected(1: string callId),
  oneway void onOnHold(1: string callId),
  oneway void onHolding(1: string callId),
  oneway void onResuming(1: string callId),
  oneway void onIdle(1: string callId),
  oneway void onDisconnecting(1: string callId),
  oneway void onDisconnected(1: string callId),
  oneway void onDeclining(1: string callId),
  oneway void onRemoteHold(1: string callId),
  oneway void onTransferring(1: string callId),
  oneway void onBlindTransferring(1: string callId),
  oneway void onTerminated(1: string callId),
  oneway void onCallStateChanged(1: string callId, 2: CallState state),
  oneway void onSystemMicMuteChanged(1: bool muted),
}

service EngineEvents {
  oneway void onSigningIn(),
  oneway void onSigningInFailed(1: SigningInFailure reason),
  oneway void onSignedIn(),
  oneway void onSigningOut(1: SignoutReason reason),
  oneway void onSignedOut(1: SignoutReason reason),
}

service CallLifecycleEvents {
  oneway void onCallCreated(1: string callId),
  oneway void onCallTerminated(1: string callId),
}
