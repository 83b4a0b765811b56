#pragma once

class MsgPackage;

// Where the business mapping delivers the packages it decodes from a
// received FTD package: the session of the link. Both calls run on the one
// thread that reads the link.
class PackageSink {
  public:
    // Delivers `pkg` with its more-follows flag set when it already holds
    // field `fieldId`, and empties it; otherwise leaves it untouched. Called
    // before a record of a kind that starts a package of its own is decoded.
    virtual void NotifyRecvPkg_ifHas(MsgPackage* pkg, int fieldId) = 0;

    // Delivers `pkg`, field 6 = 'Y' when `moreFollows` is set and 'N'
    // otherwise, and empties it (its PID stays).
    virtual void NotifyRecvedPackages(MsgPackage* pkg, bool moreFollows) = 0;

  protected:
    ~PackageSink() = default;
};
