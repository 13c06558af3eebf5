// morvane-server: a study's server over its plan and its folder.
#include "server/server_command.h"

int main(int argc, char** argv) { return morvane::server::RunServerCommand(argc, argv); }
