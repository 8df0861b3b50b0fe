// moby.filesync.v1.Auth: registry logins for the engine's pulls and pushes.
// Only Credentials is offered; the engine reads Unimplemented on the token
// methods as "fetch the token yourself with these credentials".
#include "docker/session.hpp"
#include "grpc/wire.hpp"

namespace docker {

void addAuth(grpc::Server& server, CredentialsFor credentials) {
  server.handle("/moby.filesync.v1.Auth/Credentials", [credentials = std::move(credentials)](grpc::Call& call) {
    auto field = grpc::requestField(call, 1);
    if (!field) return grpc::Status{grpc::Code::InvalidArgument, field.error()};
    std::string host = *field;
    std::optional<RegistryCredentials> login;
    if (credentials) login = credentials(host);
    grpc::wire::Writer w;
    if (login) {
      // An identity token goes as the secret with no user name.
      if (!login->identityToken.empty()) w.optionalBytes(2, login->identityToken);
      else w.optionalBytes(1, login->username).optionalBytes(2, login->password);
    }
    call.write(w.take());
    return grpc::Status::ok();
  });
}

}  // namespace docker
