"""Candidate camera models, prototyped in NumPy/SciPy before they are written
for Ceres. Each `fit_*` takes the chart's camera values (24, 3) in [0, 1] and
their reference L*a*b* (D50) and returns a function from camera values to
L*a*b* (D50).

The shape shared by the candidates:

    lin_c = T(x_c)                                   tone curve, per channel
    t     = (lin_r, lin_g, lin_b, sqrt(lin_r lin_g), sqrt(lin_g lin_b), sqrt(lin_r lin_b))
    rgb   = M t                                      M: 3 x 6, output linear sRGB (D65)
    Lab   = Lab_D50(Bradford(sRGB -> XYZ D50)(rgb))

The root-polynomial terms are homogeneous of degree 1, so a change of
exposure k scales lin by k^g and rgb by the same factor: the model commutes
with exposure, as a multi-exposure fit needs.

Tone curves, both finite, non-negative and non-decreasing on [0, inf), with
T(0) = 0 and T(1) = 1:

    power  T(x) = x^g,                         g = exp(p)
    mix    T(x) = w x^g1 + (1 - w) x^g2,       g1 = exp(p1), g2 = exp(p2),
                                               w = 1 / (1 + exp(-q))

The mix, shared by the three channels, bends like an in-camera curve (a
gentle toe and a steeper mid-tone) with three parameters. Beyond the chart's
brightest value it still grows as x^max(g1, g2), so a port should continue
it past the recorded domain the way the log-cubic curve is continued (a
tangent power law with its slope clamped).
"""

import warnings

import numpy as np
from scipy.optimize import least_squares

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import colour

_D50 = colour.CCS_ILLUMINANTS["CIE 1931 2 Degree Standard Observer"]["D50"]
_SRGB = colour.RGB_COLOURSPACES["sRGB"]
# Linear sRGB (D65) to XYZ adapted to D50 with Bradford, as one matrix.
_SRGB_TO_XYZ_D50 = colour.RGB_to_XYZ(np.eye(3), _SRGB, illuminant=_D50,
                                     chromatic_adaptation_transform="Bradford").T
_WHITE_D50 = colour.xy_to_XYZ(_D50)


def lab_to_srgb(lab):
    return colour.XYZ_to_RGB(colour.Lab_to_XYZ(lab, _D50), _SRGB, illuminant=_D50,
                             chromatic_adaptation_transform="Bradford")


def srgb_to_lab(rgb):
    """Linear sRGB to L*a*b* D50, written out so it is smooth and defined for
    negative values too (the cube root keeps its sign): what a Ceres cost
    functor would compute."""
    xyz = rgb @ _SRGB_TO_XYZ_D50.T / _WHITE_D50
    e, k = 216 / 24389, 24389 / 27
    f = np.where(xyz > e, np.cbrt(np.maximum(xyz, e)), (k * xyz + 16) / 116)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                     200 * (f[..., 1] - f[..., 2])], axis=-1)


def root_terms(lin):
    lin = np.maximum(lin, 0.0)
    r, g, b = lin[..., 0], lin[..., 1], lin[..., 2]
    return np.stack([r, g, b, np.sqrt(r * g), np.sqrt(g * b), np.sqrt(r * b)], axis=-1)


def tone(x, gammas):
    return np.power(np.maximum(x, 0.0), gammas)


def neutral(lab):
    """The patches whose reference is neutral: chroma at most 2.5."""
    return np.hypot(lab[:, 1], lab[:, 2]) <= 2.5


def _initial_gamma(rgb, lab):
    """The exponent that makes the chart's neutral ramp best proportional to
    reference luminance (log-log slope of Y against the mean of the neutrals'
    channels, those within (0.01, 0.98)), clamped to [0.8, 3.5]."""
    y = colour.Lab_to_XYZ(lab, _D50)[:, 1]
    x = rgb.mean(axis=1)
    ok = (x > 0.01) & (x < 0.98)
    if np.count_nonzero(ok & neutral(lab)) >= 2:  # else every patch, roughly
        ok &= neutral(lab)
    slope = np.polyfit(np.log(x[ok]), np.log(y[ok]), 1)[0]
    return float(np.clip(slope, 0.8, 3.5))


def fit_root_polynomial(rgb, lab, *, per_channel=True, cross=True, fixed_gamma=None,
                        loss="soft_l1", f_scale=1.0, regularisation=5.0, gamma_prior=2.0,
                        neutral_weight=2.0, residual="lab", curve="power", spread_prior=0.0,
                        bounded=False):
    """Tone curve (power law) + root-polynomial degree-2 matrix, fitted on
    the chart with residuals in CIELAB.

    Parameters: log-exponent(s) p (1 or 3), M (3 x 6, or 3 x 3 without the
    cross terms). Residuals per patch: w_i (Lab_model - Lab_ref) (3 values),
    w_i = neutral_weight for the six neutrals, else 1, through a robust loss
    (soft_l1 with scale f_scale ΔE). Regularisation: residuals
    regularisation * M[:, 3:] (cross terms toward a plain 3x3), and a weak
    pull of p toward its initial value: gamma_prior * (p - p0).

    Start: the exponent from the neutral ramp (_initial_gamma), M = the
    least-squares 3x3 in linear sRGB with zero cross terms. The two-power
    curve starts from the fitted single-power model (g1 = g / 1.1,
    g2 = g * 1.1, w = 1/2). bounded: exponents within [0.3, 4], q within
    [-6, 6].
    """
    rgb = np.asarray(rgb, np.float64)
    lab = np.asarray(lab, np.float64)
    g0 = fixed_gamma if fixed_gamma is not None else _initial_gamma(rgb, lab)
    ng = 0 if fixed_gamma is not None else (3 if per_channel else 1)
    if curve == "mix":  # shared w x^g1 + (1 - w) x^g2: (log g1, log g2, logit w)
        ng = 3
    nt = 6 if cross else 3
    target = lab_to_srgb(lab)
    weights = np.ones(len(rgb))
    weights[neutral(lab)] = neutral_weight

    def unpack(params):
        if curve == "mix":
            return params[:3], params[ng:].reshape(3, nt)
        gam = np.full(3, g0) if ng == 0 else np.exp(params[:ng]) * np.ones(3)
        return gam, params[ng:].reshape(3, nt)

    def curve_of(gam, x):
        if curve == "mix":
            w = 1 / (1 + np.exp(-gam[2]))
            return w * tone(x, np.exp(gam[0])) + (1 - w) * tone(x, np.exp(gam[1]))
        return tone(x, gam)

    def predict_srgb(params, x):
        gam, m = unpack(params)
        terms = root_terms(curve_of(gam, x))[..., :nt]
        return terms @ m.T

    # Initial matrix: linear least squares in linear sRGB at the initial exponent.
    terms0 = root_terms(tone(rgb, g0))[..., :nt]
    m0 = np.linalg.lstsq(terms0, target, rcond=None)[0].T
    if cross:  # start from the plain 3x3 so the regulariser has a clean origin
        m0 = np.hstack([np.linalg.lstsq(terms0[:, :3], target, rcond=None)[0].T,
                        np.zeros((3, 3))])
    start = np.full(ng, np.log(g0))
    if curve == "mix":
        # From the single-power fit, the exponents split a little: starting
        # far from it the optimiser crawls along the flat direction of w.
        power = fit_root_polynomial(rgb, lab, per_channel=False, cross=cross, loss=loss,
                                    f_scale=f_scale, regularisation=regularisation,
                                    gamma_prior=gamma_prior, neutral_weight=neutral_weight)
        g = power.params[0][0]
        start = np.array([np.log(g / 1.1), np.log(g * 1.1), 0.0])
        m0 = power.params[1]
    p0 = np.concatenate([start, m0.ravel()])

    def residuals(params):
        out = srgb_to_lab(predict_srgb(params, rgb))
        if residual == "de2000":
            r = colour.delta_E(lab, out, method="CIE 2000")[:, None]
        else:
            r = out - lab
        parts = [(r * weights[:, None]).ravel()]
        if cross and regularisation:
            parts.append(regularisation * unpack(params)[1][:, 3:].ravel())
        if ng and curve == "mix":
            parts.append(gamma_prior * (params[:2] - np.log(g0)))
            parts.append(spread_prior * (params[:1] - params[1:2]))
        elif ng:
            parts.append(gamma_prior * (params[:ng] - np.log(g0)))
        return np.concatenate(parts)

    bounds = (-np.inf, np.inf)
    if bounded and ng:
        lower = np.full(p0.size, -np.inf)
        upper = np.full(p0.size, np.inf)
        lower[:2 if curve == "mix" else ng] = np.log(0.3)
        upper[:2 if curve == "mix" else ng] = np.log(4.0)
        lower[2 if curve == "mix" else ng:ng] = -6
        upper[2 if curve == "mix" else ng:ng] = 6
        p0[:ng] = np.clip(p0[:ng], lower[:ng] + 1e-9, upper[:ng] - 1e-9)
        bounds = (lower, upper)
    solution = least_squares(residuals, p0, loss=loss, f_scale=f_scale, method="trf",
                             bounds=bounds, x_scale="jac")
    params = solution.x

    def predict(x):
        return srgb_to_lab(predict_srgb(params, np.asarray(x, np.float64)))

    predict.params = unpack(params)
    return predict



# --- spectral estimation -----------------------------------------------------
#
# The chart is more than 24 colours: colour-science ships its reflectance
# spectra, so a photograph of it is 24 linear equations on what the camera saw
# (sensitivity x illuminant), and the references are 24 observations of the
# illuminant through the CIE observer. With a smooth, positive prior on both,
# they give a camera that can be shown any other reflectance, and a matrix can
# be fitted on many more colours than the chart holds:
#
#   lin_i   = sum_l R_i(l) L(l) S_c(l)            camera, after linearisation
#   XYZ_i   = CAT(L) sum_l R_i(l) L(l) xbar(l)    the reference, adapted to D50
#   L(l)    = exp(sum_k a_k G_k(l))               smooth and positive
#   S_c(l)  = sum_k w_ck G_k(l),  w_ck >= 0       smooth and non-negative
#
# G_k are Gaussian bumps on 400-700 nm. The synthetic reflectances are
# sigmoids of a quadratic in wavelength (smooth spectra that reach every
# chromaticity of the object-colour solid, bounded away from 0 and 1), drawn
# from a fixed seed; nothing about them is learnt from measured data.

import functools  # noqa: E402

from scipy.optimize import lsq_linear  # noqa: E402

WAVELENGTHS = np.arange(400, 701, 10.0)


@functools.cache
def _observer():
    cmfs = colour.MSDS_CMFS["CIE 1931 2 Degree Standard Observer"]
    return np.array([np.interp(WAVELENGTHS, cmfs.wavelengths, cmfs.values[:, k])
                     for k in range(3)]).T


@functools.cache
def _chart_reflectances(chart="ColorChecker N Ohta"):
    sds = colour.SDS_COLOURCHECKERS[chart].values()
    return np.array([np.interp(WAVELENGTHS, sd.wavelengths, sd.values) for sd in sds])


def _bumps(count, width):
    centres = np.linspace(WAVELENGTHS[0], WAVELENGTHS[-1], count)
    return np.exp(-0.5 * ((WAVELENGTHS[:, None] - centres[None, :]) / width) ** 2)


@functools.cache
def synthetic_reflectances(count=2000, slope=8.0, curvature=8.0, offset=4.0, seed=7):
    """Smooth reflectances R = 0.02 + 0.9 sigmoid(a t^2 + b t + c), t the
    wavelength mapped to [-1, 1], a, b, c uniform in +-curvature, +-slope,
    +-offset."""
    rng = np.random.default_rng(seed)
    t = np.linspace(-1, 1, WAVELENGTHS.size)
    a = rng.uniform(-curvature, curvature, count)[:, None]
    b = rng.uniform(-slope, slope, count)[:, None]
    c = rng.uniform(-offset, offset, count)[:, None]
    return 0.02 + 0.9 / (1 + np.exp(-(a * t**2 + b * t + c)))


_BRADFORD = colour.adaptation.CAT_BRADFORD


def adapted_xyz(reflectances, light):
    """XYZ of reflectances under light, the perfect white at Y = 1, adapted to
    D50 with Bradford (von Kries scaling in the Bradford cone space): how a
    chart's references are defined."""
    cmfs = _observer()
    k = 1.0 / (light @ cmfs[:, 1])
    xyz = k * (reflectances * light) @ cmfs
    white = k * light @ cmfs
    gain = (_BRADFORD @ _WHITE_D50) / (_BRADFORD @ white)
    cat = np.linalg.solve(_BRADFORD, gain[:, None] * _BRADFORD)
    return xyz @ cat.T


def xyz_to_lab(xyz):
    """XYZ (D50) to L*a*b*, the same formula as srgb_to_lab."""
    f = xyz / _WHITE_D50
    e, k = 216 / 24389, 24389 / 27
    f = np.where(f > e, np.cbrt(np.maximum(f, e)), (k * f + 16) / 116)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                     200 * (f[..., 1] - f[..., 2])], axis=-1)


def estimate_illuminant(reflectances, lab, *, bumps=10, width=25.0, smoothness=0.3):
    """The smooth positive light under which the reflectances have these
    L*a*b* (D50, Bradford-adapted): least squares in CIELAB on the bumps'
    log-weights, with a second-difference penalty. Starts from equal energy."""
    basis = _bumps(bumps, width)
    basis /= basis.sum(axis=1, keepdims=True)

    def residuals(a):
        light = np.exp(basis @ a)
        out = xyz_to_lab(adapted_xyz(reflectances, light))
        return np.concatenate([(out - lab).ravel(), smoothness * np.diff(a, 2)])

    solution = least_squares(residuals, np.zeros(bumps), x_scale="jac")
    return np.exp(basis @ solution.x)


def estimate_sensitivities(reflectances, linear, light, *, bumps=16, width=20.0,
                           smoothness=0.02, positive=True):
    """Per channel, the smooth (non-negative) sensitivity that gives these
    linear camera values under the light: least squares on relative errors
    (each patch divided by its value, so the dark patches count), with a
    second-difference penalty scaled to the data."""
    basis = _bumps(bumps, width)
    design = (reflectances * light) @ basis
    second = np.diff(np.eye(bumps), 2, axis=0)
    out = np.zeros((WAVELENGTHS.size, 3))
    for c in range(3):
        weight = 1.0 / np.maximum(linear[:, c], 1e-3)
        a = design * weight[:, None]
        scale = np.linalg.norm(a) / np.sqrt(bumps)
        a = np.vstack([a, smoothness * scale * second])
        b = np.concatenate([np.ones(len(linear)), np.zeros(bumps - 2)])
        bounds = (0, np.inf) if positive else (-np.inf, np.inf)
        out[:, c] = basis @ lsq_linear(a, b, bounds=bounds, method="bvls").x
    return out


def _expand(lin, degree):
    lin = np.maximum(lin, 0.0)
    if degree == 1:
        return lin
    if degree == 2:
        return root_terms(lin)
    return colour.characterisation.polynomial_expansion_Finlayson2015(lin, degree, True)


def fit_spectral(rgb, lab, chart_index, *, linear=False, degree=2, chart_weight=3.0,
                 synthetic=None, positive=True, illuminant=None, sensitivities=None,
                 curve="power"):
    """Root-polynomial matrix (degree 1, 2 or 3) fitted on the chart and on
    synthetic reflectances seen by the camera estimated from the chart.

    Linearisation: identity for linear data, else curve: "power", the single
    power of the grey ramp (_initial_gamma), or "mix", the two-power curve of
    fit_root_polynomial fitted on the chart. The matrix is weighted least squares in
    linear sRGB; the chart's rows carry chart_weight x sqrt(n / 24), so at
    weight 1 the chart and the synthetic colours count alike.

    illuminant / sensitivities: given (the true ones, for an oracle), they
    replace the estimates."""
    rgb = np.asarray(rgb, np.float64)
    lab = np.asarray(lab, np.float64)
    if linear:
        def linearise(x):
            return np.maximum(x, 0.0)
    elif curve == "power":
        gamma = _initial_gamma(rgb, lab)

        def linearise(x):
            return tone(x, gamma)
    else:
        q = fit_root_polynomial(rgb, lab, curve="mix", regularisation=0, bounded=True).params[0]
        share = 1 / (1 + np.exp(-q[2]))

        def linearise(x):
            return share * tone(x, np.exp(q[0])) + (1 - share) * tone(x, np.exp(q[1]))
    lin = linearise(rgb)
    chart = _chart_reflectances()[np.asarray(chart_index)]
    light = estimate_illuminant(chart, lab) if illuminant is None else illuminant
    sens = (estimate_sensitivities(chart, lin, light, positive=positive)
            if sensitivities is None else sensitivities)
    spectra = synthetic_reflectances() if synthetic is None else synthetic
    syn_lin = (spectra * light) @ sens
    syn_lin *= np.median(lin / np.maximum((chart * light) @ sens, 1e-9))  # exposure
    syn_lab = xyz_to_lab(adapted_xyz(spectra, light))
    keep = syn_lin.max(axis=1) < 1.0  # what the camera would clip is no evidence
    x = np.vstack([_expand(lin, degree), _expand(syn_lin[keep], degree)])
    y = np.vstack([lab_to_srgb(lab), lab_to_srgb(syn_lab[keep])])
    w = np.concatenate([np.full(len(lin), chart_weight * np.sqrt(keep.sum() / len(lin))),
                        np.ones(keep.sum())])
    matrix = np.linalg.lstsq(x * w[:, None], y * w[:, None], rcond=None)[0]

    def predict(values):
        return srgb_to_lab(_expand(linearise(np.asarray(values, np.float64)), degree) @ matrix)

    predict.light, predict.sensitivities = light, sens
    return predict
