/*
 * Shared check for action readers: any overrun while reading means a malformed body.
 */
#include "ZarniBaseAction.h"

#include "XByteBuf.h"
#include "ZarniResult.h"

int ZarniBaseAction::ReadResult(const XByteBuf& body) { return body.HasError() ? ZARNI_ERR_MALFORMED : 0; }
