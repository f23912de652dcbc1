// vopa-network-test: one diagnostic run of the connection to the game server. No arguments.
#include "app/controller.h"

int main() { return vopa::app::run(); }
