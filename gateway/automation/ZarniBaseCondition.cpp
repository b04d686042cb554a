/*
 * Shared check for condition readers: any overrun while reading means a malformed body.
 */
#include "ZarniBaseCondition.h"

#include "XByteBuf.h"
#include "ZarniResult.h"

int ZarniBaseCondition::ReadResult(const XByteBuf& body) { return body.HasError() ? ZARNI_ERR_MALFORMED : 0; }
