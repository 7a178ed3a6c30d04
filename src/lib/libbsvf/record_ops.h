// The binary-record layer as the logger's record table (log2_set_record_ops):
// the log-record sink, the record channels, the network consumer and the
// pcap files of ".pcap" log files.
#pragma once

#include "liblog/liblog.h"

const log2_record_ops *bsv_record_ops(void);
