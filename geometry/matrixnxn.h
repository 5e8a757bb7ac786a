#pragma once

// A square matrix of doubles in OpenGL's column-major order: entry (row i, column j)
// is data[i + j * dimension], so a 4 × 4 array goes to glLoadMatrixd unchanged.
// Owns its array and deep-copies it; dimension 0 is an empty matrix without storage.
// Held by value, never deleted through a base pointer (the destructor is not virtual).
class MatrixNxN {
public:
    explicit MatrixNxN(unsigned long dimension);
    MatrixNxN(const MatrixNxN& other);
    ~MatrixNxN();
    MatrixNxN& operator=(const MatrixNxN& other);

    double& operator()(unsigned long row, unsigned long col) { return data[row + col * dimension]; }
    double operator()(unsigned long row, unsigned long col) const { return data[row + col * dimension]; }

    void setNull();
    void setIdentity();

    // this × other; an empty matrix when the dimensions differ or this one is empty.
    MatrixNxN operator*(const MatrixNxN& other) const;
    // this := this × other, in this matrix's own array; unchanged on a mismatch.
    virtual MatrixNxN& operator*=(const MatrixNxN& other);

    double* data;              // owned; dimension² entries, or null when empty
    unsigned long dimension;
};
