# cmake -DOUT=<folder of the generated stubs> -P patch_stubs.cmake
# Two mends to what the IDL compiler generates:
# - The engine owns the enumerations' members and none are named in the IDL: with a fixed underlying
#   type every i32 is a value of the type, where an empty enumeration would hold only 0 and 1.
# - A client that receives a reply of another message type, or one named after another method, skips it
#   and must fail there with invalid data; the generated code reads on into whatever comes next.
file(READ ${OUT}/mitel_remoting_types.h text)
string(REGEX REPLACE "\nenum ([A-Za-z]+) {" "\nenum \\1 : int32_t {" text "${text}")
file(WRITE ${OUT}/mitel_remoting_types.h "${text}")

set(skip "( *)iprot_->skip\\(::apache::thrift::protocol::T_STRUCT\\);\n *iprot_->readMessageEnd\\(\\);\n *iprot_->getTransport\\(\\)->readEnd\\(\\);\n")
set(skipped "\\1iprot_->skip(::apache::thrift::protocol::T_STRUCT);\n\\1iprot_->readMessageEnd();\n\\1iprot_->getTransport()->readEnd();\n\\1throw ::apache::thrift::protocol::TProtocolException(::apache::thrift::protocol::TProtocolException::INVALID_DATA);\n")
foreach(service RpcEngine CallService CallStateEvents EngineEvents CallLifecycleEvents)
  file(READ ${OUT}/${service}.cpp text)
  string(REGEX REPLACE "if \\(mtype != ::apache::thrift::protocol::T_REPLY\\) {\n${skip}"
         "if (mtype != ::apache::thrift::protocol::T_REPLY) {\n${skipped}" text "${text}")
  string(REGEX REPLACE "if \\(fname.compare\\(\"([A-Za-z]+)\"\\) != 0\\) {\n( *)iprot_->skip\\(::apache::thrift::protocol::T_STRUCT\\);\n *iprot_->readMessageEnd\\(\\);\n *iprot_->getTransport\\(\\)->readEnd\\(\\);\n( *)}"
         "if (fname.compare(\"\\1\") != 0) {\n\\2iprot_->skip(::apache::thrift::protocol::T_STRUCT);\n\\2iprot_->readMessageEnd();\n\\2iprot_->getTransport()->readEnd();\n\\2throw ::apache::thrift::protocol::TProtocolException(::apache::thrift::protocol::TProtocolException::INVALID_DATA);\n\\3}"
         text "${text}")
  file(WRITE ${OUT}/${service}.cpp "${text}")
endforeach()
