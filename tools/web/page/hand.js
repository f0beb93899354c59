// The 3D hand (three.js): a palm, a thumb and three fingers of three joints
// each, bent by the four decoded bends (0 straight to 3 bent), the wrist
// turned by the rotation byte, the whole hand moved in a box by X, Y and Z.
// The little finger, which the glove does not measure, stays straight and dim.
'use strict';

window.GloveHand = (function () {
  const BOX = { x: 3.2, y: 1.6, z: 2.0 };  // how far the wrist goes: a byte's 128
  const SCALE = 1.4;                       // the hand's size in the box
  const REACH = 2.6 * SCALE;               // from the wrist to the longest finger's tip
  const JOINT_ANGLES = [0.55, 0.6, 0.45];  // radians a joint turns per bend step
  const THUMB_ANGLES = [0.35, 0.4];

  function material(colour) {
    return new THREE.MeshPhongMaterial({ color: colour, shininess: 30 });
  }

  // A chain of segments, each turning at its base; the joints, base first.
  function chain(parent, lengths, width, mat) {
    const joints = [];
    let at = parent;
    for (const length of lengths) {
      const joint = new THREE.Group();
      at.add(joint);
      const bone = new THREE.Mesh(new THREE.CylinderGeometry(width / 2, width / 2, length, 12), mat);
      bone.position.y = length / 2;
      joint.add(bone);
      joint.add(new THREE.Mesh(new THREE.SphereGeometry(width / 2, 12, 8), mat));
      const end = new THREE.Group();
      end.position.y = length;
      joint.add(end);
      joints.push(joint);
      at = end;
    }
    return joints;
  }

  function Hand(container) {
    this.container = container;
    this.renderer = new THREE.WebGLRenderer({ antialias: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.renderer.setClearColor(0x0d0f12);
    container.appendChild(this.renderer.domElement);

    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(40, 1, 0.1, 100);
    const middle = REACH / 2;  // the height the box is centred on
    this.camera.position.set(3, middle + 2, 12);
    this.camera.lookAt(0, middle, 0);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x303040, 0.75));
    const sun = new THREE.DirectionalLight(0xffffff, 0.7);
    sun.position.set(3, 5, 8);
    this.scene.add(sun);

    const box = new THREE.LineSegments(
      new THREE.EdgesGeometry(new THREE.BoxGeometry(2 * BOX.x + 1.6, 2 * BOX.y + REACH, 2 * BOX.z)),
      new THREE.LineBasicMaterial({ color: 0x3b4252 }));
    box.position.y = middle;
    this.scene.add(box);

    // The hand's origin is the wrist; the fingers point up, the palm faces the camera.
    this.hand = new THREE.Group();
    this.hand.scale.setScalar(SCALE);
    this.scene.add(this.hand);
    const skin = material(0xd9a066);
    const palm = new THREE.Mesh(new THREE.BoxGeometry(1.1, 1.2, 0.32), skin);
    palm.position.y = 0.6;
    this.hand.add(palm);
    const knuckles = new THREE.Group();
    knuckles.position.y = 1.2;
    this.hand.add(knuckles);

    // In the fingers byte's order: thumb (bits 7-6), index, middle, ring.
    this.fingers = [];
    const thumbBase = new THREE.Group();
    thumbBase.position.set(0.55, -0.85, 0.05);
    thumbBase.rotation.z = -0.7;
    knuckles.add(thumbBase);
    this.fingers.push({ joints: chain(thumbBase, [0.5, 0.42], 0.24, skin), angles: THUMB_ANGLES });
    const spots = [[0.36, [0.5, 0.32, 0.26]], [0.12, [0.55, 0.36, 0.28]], [-0.12, [0.5, 0.33, 0.27]]];
    for (const [x, lengths] of spots) {
      const base = new THREE.Group();
      base.position.x = x;
      knuckles.add(base);
      this.fingers.push({ joints: chain(base, lengths, 0.2, skin), angles: JOINT_ANGLES });
    }
    const little = new THREE.Group();
    little.position.x = -0.38;
    knuckles.add(little);
    chain(little, [0.38, 0.26, 0.22], 0.18, material(0x7a6650));

    this.resize();
    window.addEventListener('resize', () => this.resize());
  }

  Hand.prototype.resize = function () {
    const w = this.container.clientWidth || 1;
    const h = this.container.clientHeight || 1;
    this.renderer.setSize(w, h);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
  };

  // values: the sample line's six numbers; bends: the four decoded bends.
  Hand.prototype.pose = function (values, bends) {
    const [, rotation, x, y, z] = values;
    this.hand.position.set((x / 128) * BOX.x, (y / 128) * BOX.y, (z / 128) * BOX.z);
    this.hand.rotation.y = (rotation / 128) * Math.PI;
    this.fingers.forEach((finger, i) => {
      finger.joints.forEach((joint, j) => { joint.rotation.x = bends[i] * finger.angles[j]; });
    });
  };

  // The pose as the scene holds it, read back from its objects.
  Hand.prototype.current = function () {
    const p = this.hand.position;
    return {
      position: [p.x, p.y, p.z],
      roll: this.hand.rotation.y,
      fingers: this.fingers.map((f) => f.joints.map((j) => j.rotation.x)),
    };
  };

  Hand.prototype.render = function () {
    this.renderer.render(this.scene, this.camera);
  };

  return Hand;
})();
