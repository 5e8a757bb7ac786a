/*
 * Checks MatrixNxN, a square matrix whose size is chosen at run time and which owns its entry
 * array, against small products worked out by hand. Most matrices are built from rows by one
 * helper, while some tests look straight into the raw array to pin down its column-by-column
 * layout. Dimension 0, with a null array, is treated as a legal value that goes through filling,
 * products, copying and assignment. Inputs are small whole numbers, so results are exact and are
 * compared with tolerance 0.
 */
#include "geometry/matrixnxn.h"

#include <gtest/gtest.h>

#include "geometry/matrix4x4.h"
#include "geometrytest.h"

namespace {
// Fills an n × n matrix from its rows as one reads them.
MatrixNxN fromRows(unsigned long n, std::initializer_list<double> rows) {
    // The list must hold n * n values, since the loop takes its length from the list and not from
    // n.
    MatrixNxN m(n);
    unsigned long k = 0;
    for (double value : rows) {
        // Writing through the index operator keeps the helper independent of the storage order.
        // With n = 2, the third value has k = 2 and goes to row 1, column 0.
        m(k / n, k % n) = value;
        ++k;
    }
    return m;
}

void fill(MatrixNxN& m, double value) {
    // Storage order is irrelevant because each entry gets the same value. For dimension 0 the loop
    // body never runs, so the null array is not touched.
    for (unsigned long k = 0; k < m.dimension * m.dimension; ++k)
        m.data[k] = value;
}
}  // namespace

TEST(MatrixNxN, EntriesAreColumnMajor) {
    const MatrixNxN m = fromRows(2, {1, 2,
                                     3, 4});
    EXPECT_EQ(m.data[0], 1.0);
    // The second stored entry is row 1 of column 0, which is 3; row-major storage would give 2
    // here.
    EXPECT_EQ(m.data[1], 3.0);
    EXPECT_EQ(m.data[2], 2.0);
    EXPECT_EQ(m.data[3], 4.0);
}

TEST(MatrixNxN, NullAndIdentityFilling) {
    MatrixNxN m(4);
    // Starting from sevens makes setIdentity prove that it writes the zeros as well as the
    // diagonal.
    fill(m, 7);
    m.setIdentity();
    // Diagonal entries of a 4 by 4 matrix lie 4 + 1 places apart, hence 0, 5, 10 and 15.
    for (unsigned k = 0; k < 16; ++k)
        EXPECT_EQ(m.data[k], (k == 0 || k == 5 || k == 10 || k == 15) ? 1.0 : 0.0) << k;
    m.setNull();
    for (unsigned k = 0; k < 16; ++k)
        EXPECT_EQ(m.data[k], 0.0) << k;

    MatrixNxN empty(0);
    EXPECT_EQ(empty.dimension, 0u);
    EXPECT_EQ(empty.data, nullptr);
    // Both fillers must cope with a null array and leave the dimension at 0.
    empty.setNull();
    empty.setIdentity();
    EXPECT_EQ(empty.dimension, 0u);
}

TEST(MatrixNxN, ProductIsThisTimesOther) {
    const MatrixNxN a = fromRows(2, {1, 2,
                                     3, 4});
    const MatrixNxN b = fromRows(2, {5, 6,
                                     7, 8});
    // The first entry is 1 * 5 + 2 * 7 = 19. Swapping the factors gives 1 * 5 + 3 * 6 = 23, so the
    // two lines together fix the order.
    EXPECT_TRUE(matrixNear(a * b, fromRows(2, {19, 22, 43, 50}), 0));
    EXPECT_TRUE(matrixNear(b * a, fromRows(2, {23, 34, 31, 46}), 0));

    const MatrixNxN c = fromRows(3, {1, 2, 0,
                                     0, 1, -1,
                                     4, 0, 2});
    MatrixNxN identity(3);
    identity.setIdentity();
    EXPECT_TRUE(matrixNear(c * identity, c, 0));
    EXPECT_TRUE(matrixNear(identity * c, c, 0));
    EXPECT_TRUE(matrixNear(c * c, fromRows(3, {1, 4, -2, -4, 1, -3, 12, 8, 4}), 0));

    MatrixNxN inPlace = a;
    // The address is kept so the last check can tell that the product was written back into the
    // same array, not into a replacement.
    double* const storage = inPlace.data;
    inPlace *= b;
    EXPECT_TRUE(matrixNear(inPlace, a * b, 0));
    EXPECT_EQ(inPlace.data, storage);
}

TEST(MatrixNxN, MismatchedProductsAreEmptyAndLeaveInPlaceProductsUnchanged) {
    MatrixNxN three = fromRows(3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    MatrixNxN four(4);
    four.setIdentity();
    MatrixNxN empty(0);
    struct Case { const char* name; const MatrixNxN* a; const MatrixNxN* b; };
    const Case cases[] = {
        {"3 by 4", &three, &four}, {"4 by 3", &four, &three},
        {"empty by 3", &empty, &three}, {"3 by empty", &three, &empty}, {"empty by empty", &empty, &empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MatrixNxN product = *c.a * *c.b;
        EXPECT_EQ(product.dimension, 0u);
        EXPECT_EQ(product.data, nullptr);
    }

    // The copy has to be taken first, as it is the only record of the entries that a refused
    // product must preserve.
    const MatrixNxN before = three;
    three *= four;
    EXPECT_TRUE(matrixNear(three, before, 0));
    four *= three;
    EXPECT_EQ(four.dimension, 4u);
    empty *= empty;
    EXPECT_EQ(empty.dimension, 0u);
}

TEST(MatrixNxN, CopiesOwnTheirEntries) {
    const MatrixNxN original = fromRows(2, {1, 2, 3, 4});

    MatrixNxN copied(original);
    EXPECT_NE(copied.data, original.data);
    copied(0, 0) = 100;
    EXPECT_EQ(original(0, 0), 1.0);

    // Beginning with dimension 5 forces the assignment to change the size as well as the entries.
    MatrixNxN assigned(5);
    assigned = original;
    EXPECT_EQ(assigned.dimension, 2u);
    EXPECT_NE(assigned.data, original.data);
    EXPECT_TRUE(matrixNear(assigned, original, 0));
    assigned(1, 1) = -1;
    EXPECT_EQ(original(1, 1), 4.0);

    MatrixNxN& alias = assigned;
    // Self-assignment must keep the entries; freeing the array before copying from it would lose
    // them. The -1 expected below was written a few lines earlier.
    assigned = alias;
    EXPECT_TRUE(matrixNear(assigned, fromRows(2, {1, 2, 3, -1}), 0));

    assigned = MatrixNxN(0);
    EXPECT_EQ(assigned.dimension, 0u);
    EXPECT_EQ(assigned.data, nullptr);
    const MatrixNxN copyOfEmpty(assigned);
    EXPECT_EQ(copyOfEmpty.data, nullptr);
    // Assigning to an empty matrix has to get storage again, starting from a null array.
    assigned = original;
    EXPECT_TRUE(matrixNear(assigned, original, 0));
}

TEST(MatrixNxN, InPlaceProductIsVirtualThroughTheBase) {
    Matrix4x4 translation;
    translation.setIdentity();
    translation.setTranslation(Vector(1, 2, 3));
    Matrix4x4 twice = translation;
    MatrixNxN& base = twice;
    // The product is called through a MatrixNxN reference but must leave a valid Matrix4x4. Two
    // translations by (1, 2, 3) add up to (2, 4, 6).
    base *= translation;
    EXPECT_TRUE(vectorNear(twice.getTranslation(), Vector(2, 4, 6), 0));
}
