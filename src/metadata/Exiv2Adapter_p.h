#pragma once

// Exiv2 stays inside the metadata sources: only they include this header.

#include <QByteArray>
#include <QVariantMap>

#include <exiv2/exiv2.hpp>

namespace varnel::imageprops {

// Once per process, before any thread uses Exiv2: initialises its XMP parser and mutes its
// warnings on standard error.
void initialiseExiv2();

// The property groups (see ImageProperties.h) of an image whose metadata has been read.
QVariantMap propertiesOf(const Exiv2::Image &image);

// The raw coded character set (1:90) of the IPTC data, empty when absent.
QByteArray iptcCharacterSet(const Exiv2::IptcData &iptc);

} // namespace varnel::imageprops
