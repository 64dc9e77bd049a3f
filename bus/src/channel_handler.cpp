/*
 * Explicitly instantiates the ChannelHandler template for read and write accesses.
 */
#include "pv/channel_handler.h"
template class pv::ChannelHandler<pv::AccessRead>;
template class pv::ChannelHandler<pv::AccessWrite>;
