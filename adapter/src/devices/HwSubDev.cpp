/*
 * Looks up a channel by name and gives null when the device has no such channel.
 */
#include "HwSubDev.h"

QZChannelDev* HwSubDev::channelDev(const std::string& channel) const
{
    auto it = channelDevs.find(channel);
    return it == channelDevs.end() ? nullptr : it->second.get();
}
