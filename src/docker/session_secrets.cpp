// moby.buildkit.secrets.v1.Secrets: the values of `RUN --mount=type=secret`,
// read before the build started and held in memory only.
#include "docker/session.hpp"
#include "grpc/wire.hpp"

namespace docker {

void addSecrets(grpc::Server& server, std::map<std::string, std::string> secrets) {
  server.handle("/moby.buildkit.secrets.v1.Secrets/GetSecret", [secrets = std::move(secrets)](grpc::Call& call) {
    auto field = grpc::requestField(call, 1);
    if (!field) return grpc::Status{grpc::Code::InvalidArgument, field.error()};
    std::string id = *field;
    auto it = secrets.find(id);
    // NotFound lets an optional mount go without; a required one fails the
    // step naming the secret.
    if (it == secrets.end()) return grpc::Status{grpc::Code::NotFound, "secret " + id + " not found"};
    call.write(grpc::wire::Writer().optionalBytes(1, it->second).take());
    return grpc::Status::ok();
  });
}

}  // namespace docker
