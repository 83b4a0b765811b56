#pragma once

class MsgPackage;

// What the market-data receiver needs from its session: the connection's
// receive path and its error path. Both are called on the receiver's thread.
class MarketDataSink {
  public:
    virtual ~MarketDataSink() = default;

    // Hands one decoded package to the connection's receive path (the credit
    // rule, field 185 and the receive callback). The package stays the
    // receiver's: it is valid only during the call and refilled afterwards.
    virtual void DeliverMarketData(MsgPackage* pkg) = 0;

    // Reports a failure of the receiver (4003) through the connection's
    // error path, which logs "System Error Code=%d,Text=%s" and calls the
    // error callback.
    virtual void ReportMarketDataError(int code, const char* text) = 0;
};
