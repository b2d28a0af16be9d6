// The program's start.
#include <memory>

#include "PlatformReal.h"
#include "Simple.h"

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    // The real platform layer is installed once the application object exists, before the program
    // starts.
    SetPlatform(std::make_unique<TRealPlatform>());
    return StartSonabrix();
}
