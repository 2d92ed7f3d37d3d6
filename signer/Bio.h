#pragma once

// OpenSSL BIOs over the standard streams and over a byte vector, so that the
// library's d2i_..._bio / i2d_..._bio functions read and write C++ data. The
// streams and the vector are never owned: they must outlive the BIO.

#include <iosfwd>
#include <vector>

// The library's own type names, declared without its headers.
struct bio_st;
struct bio_method_st;
using BIO = bio_st;
using BIO_METHOD = bio_method_st;

namespace velko::signer {

// BIO type of both methods: a source/sink BIO with number 50.
constexpr int StreamAdapterBioType = 0x432;

// Control codes; the stream or vector pointer goes in BIO_ctrl's parg, larg is 0.
constexpr int BioCtrlAttachInput = 1001;   // std::istream*  (std_stream_adapter)
constexpr int BioCtrlAttachOutput = 1002;  // std::ostream*  (std_stream_adapter)
constexpr int BioCtrlAttachVector = 1003;  // std::vector<unsigned char>*  (std_vector_stream_adapter)

// "std_stream_adapter": reads from an attached std::istream, writes to an
// attached std::ostream. Created once per process; never freed.
const BIO_METHOD* stdStreamAdapterMethod();

// "std_vector_stream_adapter": writes append to the attached vector; reads
// deliver its bytes from the start on, each read going on where the last one
// stopped.
const BIO_METHOD* stdVectorStreamAdapterMethod();

// Convenience: a new BIO of the matching method with the stream or vector
// attached, or null when OpenSSL cannot make one. The caller frees it
// (velko::ossl::BioPtr).
BIO* newStreamBio(std::istream* in, std::ostream* out);
BIO* newVectorBio(std::vector<unsigned char>* bytes);

}  // namespace velko::signer
