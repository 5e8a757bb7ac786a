/*
 * Keeps the entries of a square matrix, whose size is chosen at run time, in one heap array and
 * multiplies such matrices. Constructors, assignment and product get their storage from one
 * helper, which gives null for size 0; copies and fills then run over an empty range. The in-place
 * product goes through the by-value one.
 */
#include "geometry/matrixnxn.h"

#include <algorithm>

namespace {
double* allocate(unsigned long dimension) {
    // Zero-filled, so that no entry is ever read uninitialised.
    return dimension > 0 ? new double[dimension * dimension]() : nullptr;
}
}  // namespace

MatrixNxN::MatrixNxN(unsigned long dimension) : data(allocate(dimension)), dimension(dimension) {}

// The array is initialised before the member dimension, in the order of declaration, so its size
// must come from other.
MatrixNxN::MatrixNxN(const MatrixNxN& other)
    : data(allocate(other.dimension)), dimension(other.dimension) {
    std::copy(other.data, other.data + dimension * dimension, data);
}

MatrixNxN::~MatrixNxN() {
    delete[] data;
}

MatrixNxN& MatrixNxN::operator=(const MatrixNxN& other) {
    if (this == &other)
        return *this;
    // Copy first, so that a failed allocation leaves this matrix intact.
    double* copy = allocate(other.dimension);
    std::copy(other.data, other.data + other.dimension * other.dimension, copy);
    delete[] data;
    data = copy;
    dimension = other.dimension;
    return *this;
}

void MatrixNxN::setNull() {
    std::fill(data, data + dimension * dimension, 0.0);
}

void MatrixNxN::setIdentity() {
    setNull();
    for (unsigned long i = 0; i < dimension; ++i)
        (*this)(i, i) = 1.0;
}

MatrixNxN MatrixNxN::operator*(const MatrixNxN& other) const {
    if (dimension != other.dimension || dimension == 0)
        return MatrixNxN(0);
    const unsigned long n = dimension;
    MatrixNxN result(n);
    result.setNull();
    for (unsigned long i = 0; i < n; ++i)
        for (unsigned long j = 0; j < n; ++j)
            for (unsigned long k = 0; k < n; ++k)
                result(i, j) += (*this)(i, k) * other(k, j);
    return result;
}

MatrixNxN& MatrixNxN::operator*=(const MatrixNxN& other) {
    // The product is complete before an entry here changes, so m *= m works; on a mismatch it is
    // empty and the size test skips the copy.
    const MatrixNxN product = *this * other;
    if (product.dimension == dimension && dimension > 0)
        std::copy(product.data, product.data + dimension * dimension, data);
    return *this;
}
