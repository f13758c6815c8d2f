/*
 * Holds the one shared forwarding instance, built on first use.
 */
#include "phone/gammuapi.h"

CGammuApi& DefaultGammuApi()
{
    static CGammuApi api;
    return api;
}
