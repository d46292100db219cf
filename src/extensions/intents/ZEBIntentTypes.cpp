/*
 * Builds the resolution results and the download and status responses, setting the kind or code
 * together with its payload. A result starts from the defaults, so a factory fills just the
 * payload its kind needs and the rest stays empty. The response factories go through the setters,
 * so a list of Macs handed in counts as present even when it is empty.
 */
#include "extensions/intents/ZEBIntentTypes.h"

using Result = ZEBIntentMacTypeResolutionResult;

Result Result::successWithResolvedZEBIntentMacType(const ZEBIntentMacType &mac)
{
    Result result;
    result.kind = Kind::Success;
    result.mac = mac;
    return result;
}

// The candidates are copied and mac stays absent, so a reader has to branch on kind first. An
// empty list is not turned into another kind: it still gives Disambiguation.
Result Result::disambiguationWithZEBIntentMacTypesToDisambiguate(const std::vector<ZEBIntentMacType> &candidates)
{
    Result result;
    result.kind = Kind::Disambiguation;
    result.candidates = candidates;
    return result;
}

Result Result::confirmationRequiredWithZEBIntentMacTypeToConfirm(const ZEBIntentMacType &mac)
{
    Result result;
    result.kind = Kind::ConfirmationRequired;
    result.mac = mac;
    return result;
}

Result Result::notRequired()
{
    Result result;
    result.kind = Kind::NotRequired;
    return result;
}

Result Result::unsupported()
{
    Result result;
    result.kind = Kind::Unsupported;
    return result;
}

Result Result::needsValue()
{
    // The default kind is already NeedsValue, so changing that initializer would change this
    // answer too.
    return Result();
}

ZEBDownloadLinkIntentResponse ZEBDownloadLinkIntentResponse::successIntentResponseWithMacs(
    const std::vector<ZEBIntentMacType> &macs)
{
    ZEBDownloadLinkIntentResponse response(ZEBDownloadLinkIntentResponseCode::success);
    response.setMacs(macs);
    return response;
}

ZEBDownloadLinkIntentResponse ZEBDownloadLinkIntentResponse::successNoSyncIntentResponseWithMacs(
    const std::vector<ZEBIntentMacType> &macs)
{
    ZEBDownloadLinkIntentResponse response(ZEBDownloadLinkIntentResponseCode::successNoSync);
    response.setMacs(macs);
    return response;
}

namespace {
// macIsAvailable stays absent here, so a caller that knows the Mac's state sets it afterwards.
ZEBGetMacStatusIntentResponse statusResponse(ZEBGetMacStatusIntentResponseCode code,
                                             const std::optional<ZEBIntentMacType> &computer)
{
    ZEBGetMacStatusIntentResponse response(code);
    response.setComputer(computer);
    return response;
}
} // namespace

ZEBGetMacStatusIntentResponse ZEBGetMacStatusIntentResponse::successIntentResponseWithComputer(
    const std::optional<ZEBIntentMacType> &computer)
{
    return statusResponse(ZEBGetMacStatusIntentResponseCode::success, computer);
}

ZEBGetMacStatusIntentResponse ZEBGetMacStatusIntentResponse::failureIntentResponseWithComputer(
    const std::optional<ZEBIntentMacType> &computer)
{
    return statusResponse(ZEBGetMacStatusIntentResponseCode::failure, computer);
}

ZEBGetMacStatusIntentResponse ZEBGetMacStatusIntentResponse::successOfflineIntentResponseWithComputer(
    const std::optional<ZEBIntentMacType> &computer)
{
    return statusResponse(ZEBGetMacStatusIntentResponseCode::successOffline, computer);
}
