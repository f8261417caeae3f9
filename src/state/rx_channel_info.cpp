/*
 * Builds scan-result rows from channel objects and keeps each row's check mark, signalling only
 * real changes.
 */
#include "state/rx_channel_info.h"

namespace airdeck {

std::shared_ptr<RxChannelInfo> RxChannelInfo::fromVokraChannel(const std::shared_ptr<VokraChannel> &channel)
{
    auto info = std::make_shared<RxChannelInfo>();
    // A null channel yields a default row rather than null.
    if (!channel) {
        return info;
    }
    info->address = channel->address;
    info->model = modelLabel(channel->model);
    info->frequency = channel->frequency;
    info->group = channel->group;
    info->channel = channel->channel;
    info->weakVokraChannel = channel;
    return info;
}

void RxChannelInfo::setSelected(bool selected)
{
    if (selected == _selected) {
        return;
    }
    _selected = selected;
    Q_EMIT selectedChanged(selected);
}

} // namespace airdeck
