// Control service of the Mitel engine: the bridge authorises itself, reads the engine's versions and
// sign-in state and tells the engine where its event server listens.
namespace cpp mitel.remoting.priv
namespace py mitel_remoting_priv

service RpcEngine {
  i32 getMinApiVersion(),
  i32 getMaxApiVersion(),
  void start(1: i32 version, 2: string apiKey, 3: string vendorId, 4: string vendorName,
             5: i32 clientType, 6: string clientId, 7: string clientName),
  void setProductName(1: string name),
  void openTcpEventChannel(1: i16 port),
  void openIpcEventChannel(1: string ipcChannelName, 2: i32 serviceId),
  void closeEventChannel(),
  string getEngineVersion(),
  string getRpcServerVersion(),
  bool isSignedIn(),
}
