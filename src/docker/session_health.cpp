// grpc.health.v1.Health: the engine checks every second and drops the session
// after one missed answer, so it is answered on the connection's own thread.
#include "docker/session.hpp"
#include "grpc/wire.hpp"

namespace docker {

void addHealth(grpc::Server& server) {
  server.handleInline("/grpc.health.v1.Health/Check", [](const std::string&, std::string* response) {
    *response = grpc::wire::Writer().varint(1, 1).take();  // status: SERVING
    return grpc::Status::ok();
  });
}

}  // namespace docker
