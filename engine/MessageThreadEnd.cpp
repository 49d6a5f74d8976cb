/*
 * Takes the message thread's lock and keeps it until this base is destroyed.
 */
#include "MessageThreadEnd.h"

void MessageThreadEnd::holdMessageThread()
{
    held = std::make_unique<MessageThreadLock>();
}
