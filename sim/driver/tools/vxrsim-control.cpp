// Sends one command to a process that runs the simulated device (see SimDriver/ControlClient.hpp).
#include "SimDriver/ControlClient.hpp"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const std::string usage = "Usage: vxrsim-control SOCKET COMMAND...\n"
                              "\n"
                              "Sends COMMAND to the simulated device listening on SOCKET (its VXR_SIM_CONTROL)\n"
                              "and prints the answer. Commands:\n"
                              "  update N   play the scenario's update N (counted from 0); answers \"ok T\",\n"
                              "             T the monotonic clock in ns when the driver notified\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (argc < 3) {
        std::cerr << usage;
        return 2;
    }
    std::string command = argv[2];
    for (int i = 3; i < argc; ++i) {
        command += std::string(" ") + argv[i];
    }
    const auto answer = SimDriver::ControlClient::Send(argv[1], command);
    if (!answer) {
        std::cerr << "vxrsim-control: no answer from " << argv[1] << "\n";
        return 1;
    }
    std::cout << *answer << "\n";
    return answer->rfind("ok", 0) == 0 ? 0 : 1;
}
