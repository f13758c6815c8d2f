/*
 * Passes the command line to MeriloMain and returns its exit code.
 */
#include "app/merilo.h"

int main(int argc, char** argv)
{
    return MeriloMain(argc, argv);
}
