// pdusim: simulated PDUs for trying a host that runs the library. See --help.
#include <cstdio>
#include <string>

#include "SimEvents.h"
#include "SimLoop.h"
#include "SimOptions.h"

int main(int argc, char** argv)
{
    CSimOptions options;
    std::string sError;
    switch (options.Parse(argc, argv, sError)) {
    case CSimOptions::Outcome::Help:
        CSimOptions::PrintUsage(stdout);
        return 0;
    case CSimOptions::Outcome::Error:
        CSimEvents::Error("%s (see --help)", sError.c_str());
        return 2;
    case CSimOptions::Outcome::Run:
        break;
    }
    CSimEvents events(options.m_bQuiet, options.m_bTimestamps);
    CSimLoop loop(options, events);
    return loop.Run();
}
